"""What kv17d's web tests share: the simulator, kv17d on it with a [web]
section, free loopback ports, HTTP with and without a password, and a reader
of server-sent events. Every loop is bounded; every process is ended by the
test that started it."""

import base64
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

KV17D = os.environ.get('KV17D_PATH', 'kv17d')
SIM = os.environ.get('KV17_SIM_PATH', 'kv17-sim')
TIMEOUT = float(os.environ.get('KV17_TEST_TIMEOUT', '20'))


def free_port(family=socket.AF_INET, host='127.0.0.1'):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=TIMEOUT, step=0.02, what='a condition'):
    """Polls condition until it returns a true value; that value, or an
    AssertionError naming what was awaited."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except (OSError, http.client.HTTPException, ValueError) as error:
            last_error = error
        time.sleep(step)
    raise AssertionError('timed out waiting for %s (%s)' % (what, last_error))


class Sim:
    """kv17-sim on a pseudo-terminal of its own, driven on its standard input."""

    def __init__(self, options=()):
        self.process = subprocess.Popen([SIM, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.terminal = self.process.stdout.readline().strip()
        if not self.terminal.startswith('/'):
            raise RuntimeError('kv17-sim did not start')

    def command(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()

    def state(self):
        self.command('state')
        return self.process.stdout.readline().strip()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)


class Kv17d:
    """kv17d with a folder of its own (configuration, lock folder, port map),
    COM1 pointed at a terminal, and [web] on a free loopback port."""

    def __init__(self, terminal, web_lines='', other='', port=None, password=None,
                 module='m1', names=''):
        self.dir = tempfile.mkdtemp(prefix='kv17d-web-')
        self.port = port or free_port()
        self.password = password
        self.username = 'kv17'
        self.terminal = terminal
        lines = '[COM1]\nmodule = %s\n' % module
        if password is not None:
            path = os.path.join(self.dir, 'web-password')
            with open(path, 'w') as f:
                f.write(password + '\n')
            os.chmod(path, 0o600)
            web_lines += 'password_file = %s\n' % path
        if names:
            lines += '[names.COM1]\n' + names
        if web_lines is not None:
            lines += '[web]\nlisten = 127.0.0.1:%d\n%s' % (self.port, web_lines)
        self.config = os.path.join(self.dir, 'kv17d.conf')
        with open(self.config, 'w') as f:
            f.write(lines + other)
        os.makedirs(os.path.join(self.dir, 'lock'), exist_ok=True)
        self.process = None
        self.stderr_path = os.path.join(self.dir, 'stderr')

    def environment(self):
        env = dict(os.environ)
        env.update({
            'QUARN_COM1': self.terminal,
            'QUARN_LOCK_DIR': os.path.join(self.dir, 'lock'),
            'XDG_CONFIG_HOME': os.path.join(self.dir, 'config'),
            'QUARN_SYSTEM_CONFIG': os.path.join(self.dir, 'no-system-ports.conf'),
        })
        env.pop('CREDENTIALS_DIRECTORY', None)
        return env

    def start(self, wait=True):
        self.stderr = open(self.stderr_path, 'ab')
        self.process = subprocess.Popen([KV17D, '--config', self.config, 'COM1'],
                                        stdout=subprocess.DEVNULL, stderr=self.stderr,
                                        env=self.environment())
        if wait:
            wait_for(lambda: self.process.poll() is not None or self.get('/api/states')[0] == 200,
                     what='kv17d serving')
            assert self.process.poll() is None, self.errors()
        return self

    def run_to_end(self, timeout=TIMEOUT):
        """Runs kv17d that is expected to stop by itself: (status, stderr)."""
        result = subprocess.run([KV17D, '--config', self.config, 'COM1'], env=self.environment(),
                                capture_output=True, text=True, timeout=timeout)
        return result.returncode, result.stderr

    def errors(self):
        with open(self.stderr_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        if getattr(self, 'stderr', None):
            self.stderr.close()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    @property
    def base(self):
        return 'http://127.0.0.1:%d' % self.port

    def auth_header(self, username=None, password=None):
        username = self.username if username is None else username
        password = self.password if password is None else password
        if password is None:
            return {}
        token = base64.b64encode(('%s:%s' % (username, password)).encode()).decode()
        return {'Authorization': 'Basic ' + token}

    def get(self, path, headers=None, method='GET', auth=True):
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=TIMEOUT)
        try:
            all_headers = dict(self.auth_header() if auth else {})
            all_headers.update(headers or {})
            connection.request(method, path, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read(), dict(response.getheaders())
        finally:
            connection.close()

    def states(self):
        status, body, _ = self.get('/api/states')
        assert status == 200, status
        return json.loads(body)

    def wait_online(self, pattern=None):
        """Waits until the link is online and every input known (and, given
        a pattern of 30 0/1, equal to it); returns the states."""
        def ready():
            states = self.states()
            if states['link'] != 'online':
                return None
            now = ''.join('1' if i['state'] == 'ON' else '0' if i['state'] == 'OFF' else '-'
                          for i in states['inputs'])
            if '-' in now or (pattern is not None and now != pattern):
                return None
            return states
        return wait_for(ready, what='the link online with every input known')


class EventStream:
    """A raw reader of /events on a socket of its own: (event, id, data) tuples."""

    def __init__(self, kv17d, headers=None, read_timeout=TIMEOUT):
        self.socket = socket.create_connection(('127.0.0.1', kv17d.port), timeout=read_timeout)
        lines = ['GET /events HTTP/1.1', 'Host: 127.0.0.1', 'Accept: text/event-stream']
        all_headers = dict(kv17d.auth_header())
        all_headers.update(headers or {})
        lines += ['%s: %s' % item for item in all_headers.items()]
        self.socket.sendall(('\r\n'.join(lines) + '\r\n\r\n').encode())
        self.buffer = b''
        self.head = self._until(b'\r\n\r\n').decode()
        self.status = int(self.head.split(' ')[1])
        self.body = b''   # the de-chunked stream
        self.comments = 0

    def _until(self, mark):
        while mark not in self.buffer:
            data = self.socket.recv(65536)
            if not data:
                raise EOFError('the stream ended')
            self.buffer += data
        part, self.buffer = self.buffer.split(mark, 1)
        return part

    def _chunk(self):
        size = int(self._until(b'\r\n').split(b';')[0], 16)
        if size == 0:
            raise EOFError('the stream ended')
        while len(self.buffer) < size + 2:
            data = self.socket.recv(65536)
            if not data:
                raise EOFError('the stream ended')
            self.buffer += data
        self.body += self.buffer[:size]
        self.buffer = self.buffer[size + 2:]

    def next(self):
        """The next event (name, id, parsed data)."""
        while True:
            while b'\n\n' not in self.body:
                self._chunk()
            block, self.body = self.body.split(b'\n\n', 1)
            fields = {}
            comment = False
            for line in block.decode().split('\n'):
                if line.startswith(':'):
                    comment = True
                    continue
                key, _, value = line.partition(':')
                fields[key] = value[1:] if value.startswith(' ') else value
            if comment and not fields:
                self.comments += 1
                continue
            if 'data' not in fields:
                continue
            return fields.get('event', 'message'), fields.get('id'), json.loads(fields['data'])

    def close(self):
        self.socket.close()

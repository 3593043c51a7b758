"""kv17d's web server end to end against kv17-sim, without a browser: the
JSON, the event stream (first event, changes with ids, Last-Event-ID, the
link), the metrics through promtool and a real Prometheus, the password on
every path, bad requests and slow clients beside a healthy one, 100 streams
at once, and the configuration's refusals."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from kv17dweb import (EventStream, Kv17d, Sim, TIMEOUT, free_port, wait_for)

ALL_OFF = '0' * 30


def changes_until(stream, count):
    """The next count change events of a stream, skipping other events."""
    found = []
    while len(found) < count:
        event, event_id, data = stream.next()
        if event == 'change':
            found.append((event_id, data))
    return found


def rss_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


class WebServer(unittest.TestCase):
    """One simulator and one kv17d for the tests that leave both running."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(['--pattern', ALL_OFF])
        cls.kv17d = Kv17d(cls.sim.terminal, names='3 = Door <b>closed</b> & "locked"\n').start()
        cls.kv17d.wait_online(ALL_OFF)

    @classmethod
    def tearDownClass(cls):
        cls.kv17d.cleanup()
        cls.sim.kill()

    def toggle(self, *inputs):
        for n in inputs:
            self.sim.command('toggle %d' % n)

    def test_states_stream_and_last_event_id(self):
        states = self.kv17d.states()
        self.assertEqual(states['module'], 'm1')
        self.assertEqual(states['link'], 'online')
        self.assertEqual([i['input'] for i in states['inputs']], list(range(1, 31)))
        self.assertEqual(states['inputs'][2]['name'], 'Door <b>closed</b> & "locked"')
        for item in states['inputs']:
            self.assertIn(item['state'], ('ON', 'OFF'))
            self.assertRegex(item['since'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$')

        stream = EventStream(self.kv17d)
        self.assertEqual(stream.status, 200)
        self.assertIn('text/event-stream', stream.head)
        event, _, first = stream.next()
        self.assertEqual(event, 'states')
        self.assertEqual(first, self.kv17d.states())

        before = self.sim.state()
        self.toggle(5, 6, 7, 8)
        changes = changes_until(stream, 4)
        self.assertEqual([c[1]['input'] for c in changes], [5, 6, 7, 8])
        for event_id, data in changes:
            # kv17d's MQTT event object, with the id its sequence.
            self.assertEqual(set(data), {'input', 'name', 'state', 'source', 'time', 'sequence'})
            self.assertEqual(event_id, str(data['sequence']))
            self.assertEqual(data['source'], 'report')
            self.assertEqual(data['state'], 'ON' if before[data['input'] - 1] == '0' else 'OFF')
        sequences = [c[1]['sequence'] for c in changes]
        self.assertEqual(sequences, sorted(sequences))

        # Back with the id of the first: the three after it, in order, no states.
        again = EventStream(self.kv17d, {'Last-Event-ID': changes[0][0]})
        self.assertEqual([again.next() for _ in range(3)],
                         [('change', i, d) for i, d in changes[1:]])
        again.close()
        # An id the ring never held: the states afresh.
        for unknown in ('999999999', 'x', '-1'):
            fresh = EventStream(self.kv17d, {'Last-Event-ID': unknown})
            self.assertEqual(fresh.next()[0], 'states')
            fresh.close()

        # 2,400 changes: one 1,000 back is still held and replayed in order,
        # the first of them is not and gets the states.
        first_id = changes[-1][0]
        already_on = self.sim.state().count('1')
        for round_ in range(80):
            self.sim.command('set ' + ('1' * 30 if round_ % 2 == 0 else '0' * 30))
        burst = changes_until(stream, 2400 - already_on)
        back = burst[-1001]
        late = EventStream(self.kv17d, {'Last-Event-ID': back[0]})
        replay = changes_until(late, 1000)
        self.assertEqual(replay, burst[-1000:])
        late.close()
        lost = EventStream(self.kv17d, {'Last-Event-ID': first_id})
        self.assertEqual(lost.next()[0], 'states')
        lost.close()
        stream.close()

    def test_metrics_promtool_and_prometheus(self):
        status, body, headers = self.kv17d.get('/metrics')
        self.assertEqual(status, 200)
        self.assertTrue(headers['Content-Type'].startswith('text/plain; version=0.0.4'))
        text = body.decode()
        check = subprocess.run(['promtool', 'check', 'metrics'], input=text, text=True,
                               capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn('kv17_link_up 1\n', text)
        self.assertIn('kv17_input_known{input="30"} 1\n', text)
        self.assertRegex(text, r'kv17_build_info\{version="[^"]+",module="m1"\} 1\n')

        def count(input_, to):
            match = re.search(r'kv17_input_changes_total\{input="%d",to="%s"\} (\d+)' %
                              (input_, to), self.kv17d.get('/metrics')[1].decode())
            return int(match.group(1))
        on, off = count(20, 'on'), count(20, 'off')
        state = self.sim.state()[19]
        # A pulse: on and off again between two scrapes still counts.
        self.toggle(20, 20)
        wait_for(lambda: count(20, 'on') == on + 1 and count(20, 'off') == off + 1,
                 what='the pulse counted')
        self.assertEqual(self.sim.state()[19], state)

        # A real Prometheus scraping kv17d on loopback ports of its own.
        folder = tempfile.mkdtemp(prefix='kv17d-prometheus-')
        try:
            port = free_port()
            with open(os.path.join(folder, 'prometheus.yml'), 'w') as f:
                f.write('global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n'
                        'scrape_configs:\n  - job_name: kv17d\n    static_configs:\n'
                        '      - targets: ["127.0.0.1:%d"]\n' % self.kv17d.port)
            log = open(os.path.join(folder, 'log'), 'wb')
            prometheus = subprocess.Popen(
                ['prometheus', '--config.file', os.path.join(folder, 'prometheus.yml'),
                 '--storage.tsdb.path', os.path.join(folder, 'data'),
                 '--web.listen-address', '127.0.0.1:%d' % port], stdout=log, stderr=log)
            try:
                import http.client

                def query(expression):
                    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
                    connection.request('GET', '/api/v1/query?query=' +
                                       urllib.parse.quote(expression))
                    result = json.loads(connection.getresponse().read())
                    connection.close()
                    return result['data']['result']
                up = wait_for(lambda: query('kv17_link_up'), timeout=60, step=0.5,
                              what='Prometheus scraping kv17d')
                self.assertEqual(up[0]['value'][1], '1')
                targets = wait_for(lambda: query('up{job="kv17d"} == 1'), timeout=30, step=0.5,
                                   what='the target up')
                self.assertEqual(len(targets), 1)
                known = query('sum(kv17_input_known)')
                self.assertEqual(known[0]['value'][1], '30')
            finally:
                prometheus.terminate()
                prometheus.wait(30)
                log.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_bad_requests_beside_a_healthy_client(self):
        healthy = EventStream(self.kv17d)
        self.assertEqual(healthy.next()[0], 'states')

        def raw(data, read=True):
            s = socket.create_connection(('127.0.0.1', self.kv17d.port), timeout=TIMEOUT)
            s.sendall(data)
            if not read:
                return s
            reply = b''
            try:
                while True:
                    part = s.recv(65536)
                    if not part:
                        break
                    reply += part
                    if b'\r\n\r\n' in reply:
                        break
            except (ConnectionResetError, socket.timeout):
                pass
            s.close()
            return reply

        def status(reply):
            return int(reply.split(b' ')[1]) if reply.startswith(b'HTTP/1.1 ') else None

        # An endless header line: refused by the library's memory limit.
        s = socket.create_connection(('127.0.0.1', self.kv17d.port), timeout=TIMEOUT)
        s.sendall(b'GET /api/states HTTP/1.1\r\nHost: x\r\nX-Long: ')
        reply = b''
        try:
            for _ in range(1000):
                s.sendall(b'a' * 4096)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            reply = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
        self.assertTrue(reply == b'' or 400 <= status(reply) < 500, reply[:100])

        table = [
            (b'GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', 404),
            (b'GET /%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', 404),
            (b'GET /api/../metrics/x HTTP/1.1\r\nHost: x\r\n\r\n', 404),
            (b'DELETE /api/states HTTP/1.1\r\nHost: x\r\n\r\n', 405),
            (b'POST /events HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc', 405),
            (b'BREW / HTTP/1.1\r\nHost: x\r\n\r\n', 405),
            (b'garbage\r\n\r\n', 400),
        ]
        for request, expected in table:
            with self.subTest(request=request[:30]):
                reply = raw(request)
                self.assertTrue(status(reply) == expected or (reply == b'' and expected == 400),
                                reply[:100])

        # Hundreds of idle and half-sent connections, and the healthy client
        # and a new one are served at once.
        idle = [raw(b'', read=False) for _ in range(200)]
        half = [raw(b'GET /api/states HTTP/1.1\r\nHost: x\r\nX-Half: ', read=False)
                for _ in range(200)]
        try:
            started = time.monotonic()
            self.toggle(11)
            event, _, data = healthy.next()
            self.assertEqual((event, data['input']), ('change', 11))
            self.assertEqual(self.kv17d.get('/api/states')[0], 200)
            self.assertLess(time.monotonic() - started, 5)
        finally:
            for s in idle + half:
                s.close()
        healthy.close()

    def test_hundred_streams_and_a_client_that_stops_reading(self):
        self.sim.command('set ' + ALL_OFF)
        self.kv17d.wait_online(ALL_OFF)
        streams = [EventStream(self.kv17d) for _ in range(100)]
        for stream in streams:
            self.assertEqual(stream.next()[0], 'states')
        # One that reads nothing, with a small receive buffer.
        stuck = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(('127.0.0.1', self.kv17d.port))
        stuck.sendall(b'GET /events HTTP/1.1\r\nHost: x\r\n\r\n')
        rss_before = rss_kib(self.kv17d.process.pid)

        self.toggle(21, 22, 23)
        for stream in streams:
            self.assertEqual([c[1]['input'] for c in changes_until(stream, 3)], [21, 22, 23])
        # 297 more (the first pattern finds 21 to 23 on already), each to all 100.
        for round_ in range(10):
            self.sim.command('set ' + ('1' * 30 if round_ % 2 == 0 else '0' * 30))
        for stream in streams:
            self.assertEqual(len(changes_until(stream, 297)), 297)
        for stream in streams[1:]:
            stream.close()
        # Far more than the ring holds: the stream that reads gets them all.
        for round_ in range(100):
            self.sim.command('set ' + ('1' * 30 if round_ % 2 == 0 else '0' * 30))
        self.assertEqual(len(changes_until(streams[0], 3000)), 3000)
        # Under AddressSanitizer freed memory is held in quarantine: the bound
        # is the normal build's.
        if 'ASAN_OPTIONS' not in os.environ:
            self.assertLess(rss_kib(self.kv17d.process.pid) - rss_before, 20 * 1024)
        streams[0].close()

        # The stuck one reads at last: it has been dropped, not kept: what
        # was on its way, then the end.
        stuck.settimeout(TIMEOUT)
        received = b''
        ended = False
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                part = stuck.recv(65536)
            except ConnectionResetError:
                ended = True
                break
            if not part:
                ended = True
                break
            received += part
        stuck.close()
        self.assertTrue(ended, 'the stream that stopped reading was kept')
        self.assertLess(received.count(b'event: change'), 3000)
        metrics = self.kv17d.get('/metrics')[1].decode()
        dropped = int(re.search(r'kv17_web_streams_dropped_total (\d+)', metrics).group(1))
        self.assertGreaterEqual(dropped, 1)


class LinkLost(unittest.TestCase):
    def test_link_event_and_unknown_states(self):
        sim = Sim(['--pattern', '1' * 30])
        kv17d = Kv17d(sim.terminal).start()
        try:
            kv17d.wait_online('1' * 30)
            stream = EventStream(kv17d)
            self.assertEqual(stream.next()[0], 'states')
            sim.kill()
            event, _, data = stream.next()
            self.assertEqual((event, data), ('link', {'link': 'offline'}))
            states = kv17d.states()
            self.assertEqual(states['link'], 'offline')
            self.assertTrue(all(i['state'] is None and i['since'] is None
                                for i in states['inputs']))
            metrics = kv17d.get('/metrics')[1].decode()
            self.assertIn('kv17_link_up 0\n', metrics)
            self.assertNotIn('kv17_input_state{', metrics)
            # Nothing more happens; a comment line keeps the stream open.
            started = time.monotonic()
            while b': kv17d\n\n' not in stream.body:
                stream._chunk()
            self.assertLess(time.monotonic() - started, 16)
            stream.close()
        finally:
            kv17d.cleanup()
            sim.kill()


class WithPassword(unittest.TestCase):
    def test_password_table_on_every_path(self):
        sim = Sim(['--pattern', ALL_OFF])
        secret = 'pässwörd with spaces:and:colons'
        kv17d = Kv17d(sim.terminal, password=secret).start(wait=False)
        try:
            wait_for(lambda: kv17d.get('/api/states')[0] == 200, what='kv17d serving')
            paths = ['/', '/kv17.js', '/kv17.css', '/kv17.svg', '/api/states', '/metrics',
                     '/events', '/nothing']
            table = [
                ('none', None, None, 401),
                ('wrong password', 'kv17', 'wrong', 401),
                ('wrong user', 'admin', secret, 401),
                ('empty password', 'kv17', '', 401),
                ('prefix of the password', 'kv17', secret[:-1], 401),
                ('right', 'kv17', secret, None),
            ]
            for path in paths:
                for label, user, password, expected in table:
                    with self.subTest(path=path, case=label):
                        headers = {} if user is None else kv17d.auth_header(user, password)
                        if path == '/events':
                            stream = EventStream(kv17d, headers) if user else None
                            if stream is None:
                                status = kv17d.get(path, auth=False)[0]
                            else:
                                status = stream.status
                                stream.close()
                            self.assertEqual(status, expected or 200)
                            continue
                        status, _, reply_headers = kv17d.get(path, headers, auth=False)
                        self.assertEqual(status, expected or (404 if path == '/nothing' else 200))
                        if status == 401:
                            self.assertTrue(reply_headers['WWW-Authenticate'].startswith('Basic'))
            # Never on the command line, in the environment or in the log.
            pid = kv17d.process.pid
            for name in ('cmdline', 'environ'):
                with open('/proc/%d/%s' % (pid, name), 'rb') as f:
                    self.assertNotIn(secret.encode(), f.read())
            kv17d.stop()
            self.assertNotIn(secret, kv17d.errors())
        finally:
            kv17d.cleanup()
            sim.kill()


    def test_https_with_password(self):
        import base64
        import http.client
        import ssl
        sim = Sim(['--pattern', ALL_OFF])
        folder = tempfile.mkdtemp(prefix='kv17d-tls-')
        key, cert = os.path.join(folder, 'key.pem'), os.path.join(folder, 'cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                        '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1',
                        '-keyout', key, '-out', cert], check=True, capture_output=True,
                       timeout=60)
        kv17d = Kv17d(sim.terminal, password='s3cret',
                      web_lines='cert_file = %s\nkey_file = %s\n' % (cert, key))
        try:
            kv17d.start(wait=False)
            context = ssl.create_default_context(cafile=cert)

            def get(password):
                connection = http.client.HTTPSConnection('127.0.0.1', kv17d.port,
                                                         context=context, timeout=5)
                token = base64.b64encode(('kv17:' + password).encode()).decode()
                connection.request('GET', '/api/states',
                                   headers={'Authorization': 'Basic ' + token})
                response = connection.getresponse()
                body = response.read()
                connection.close()
                return response.status, body
            status, body = wait_for(lambda: get('s3cret'), what='kv17d over HTTPS')
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)['module'], 'm1')
            self.assertEqual(get('wrong')[0], 401)
            # Plain HTTP on the HTTPS port gets no answer in the clear.
            with self.assertRaises((http.client.HTTPException, OSError)):
                kv17d.get('/api/states')
        finally:
            kv17d.cleanup()
            sim.kill()
            shutil.rmtree(folder, ignore_errors=True)


class Configuration(unittest.TestCase):
    def test_refusals(self):
        sim = Sim(['--pattern', ALL_OFF])
        try:
            table = [
                # (listen, more [web] lines, other sections, status, in the message)
                ('192.0.2.1:%d', '', '', 78, ':4: [web] listens on 192.0.2.1:'),
                ('[2001:db8::1]:%d', '', '', 78, 'without a password'),
                ('127.0.0.1:%d', 'username = a:b\n', '', 78, ':5: malformed value'),
                ('127.0.0.1:%d', 'colour = red\n', '', 78, ':5: unknown key "colour" in [web]'),
                ('1.2.3:%d', '', '', 78, ':4: malformed value'),
                ('127.0.0.1:%d', 'cert_file = /nonexistent\n', '', 78, ':5: cannot read'),
                # Accepted, and the bind's failure names the address and the reason.
                ('192.0.2.1:%d', 'open = yes\n', '', 69,
                 'cannot listen on 192.0.2.1:%d: Cannot assign requested address'),
                (None, '', '', 78, 'nothing to serve'),
            ]
            for listen, more, other, status, message in table:
                with self.subTest(listen=listen, more=more):
                    port = free_port()
                    kv17d = Kv17d(sim.terminal, web_lines=None, other=other, port=port)
                    if listen is not None:
                        with open(kv17d.config, 'a') as f:
                            f.write('[web]\nlisten = %s\n%s' % (listen % port, more))
                    code, errors = kv17d.run_to_end()
                    kv17d.cleanup()
                    self.assertEqual(code, status, errors)
                    self.assertIn(message.replace('%d', str(port)) if '%d' in message
                                  else message, errors)
            # A port in use.
            holder = socket.socket()
            holder.bind(('127.0.0.1', 0))
            holder.listen()
            port = holder.getsockname()[1]
            kv17d = Kv17d(sim.terminal, port=port)
            code, errors = kv17d.run_to_end()
            kv17d.cleanup()
            holder.close()
            self.assertEqual(code, 69, errors)
            self.assertIn('cannot listen on 127.0.0.1:%d: Address already in use' % port, errors)
        finally:
            sim.kill()

    def test_ipv6_loopback_and_link_lost(self):
        if not socket.has_ipv6:
            self.skipTest('no IPv6')
        try:
            port = free_port(socket.AF_INET6, '::1')
        except OSError:
            self.skipTest('no ::1')
        sim = Sim(['--pattern', ALL_OFF])
        kv17d = Kv17d(sim.terminal, web_lines=None, port=port)
        with open(kv17d.config, 'a') as f:
            f.write('[web]\nlisten = [::1]:%d\n' % port)
        try:
            kv17d.stderr = open(kv17d.stderr_path, 'ab')
            kv17d.process = subprocess.Popen([os.environ.get('KV17D_PATH', 'kv17d'), '--config',
                                              kv17d.config, 'COM1'], stderr=kv17d.stderr,
                                             env=kv17d.environment())
            import http.client

            def states():
                c = http.client.HTTPConnection('::1', port, timeout=5)
                c.request('GET', '/api/states')
                body = json.loads(c.getresponse().read())
                c.close()
                return body
            wait_for(lambda: states()['link'] == 'online', what='online over IPv6')
            sim.kill()
            after = wait_for(lambda: (lambda s: s if s['link'] == 'offline' else None)(states()),
                             what='the link offline')
            self.assertTrue(all(i['state'] is None and i['since'] is None
                                for i in after['inputs']))
        finally:
            kv17d.cleanup()
            sim.kill()


if __name__ == '__main__':
    unittest.main(verbosity=2)

// kv17d's page: the 30 inputs, the link and the latest changes, live.
// One event stream serves every tab of a browser: the tab holding the Web
// Lock reads /events and passes what it reads to the others over a
// BroadcastChannel; when it closes, another tab takes the lock and the
// stream. Nothing is shown as on or off unless the link is live and this
// page's connection to kv17d is up. Names are set as text, never as markup.
'use strict';

(() => {
  const INPUTS = 30;
  const MAX_CHANGES = 50;
  const channelName = 'kv17d:' + location.host;
  const timeFormat = new Intl.DateTimeFormat(undefined, {
    hour: '2-digit', minute: '2-digit', second: '2-digit', fractionalSecondDigits: 3,
    hour12: false,
  });

  // What this tab knows; the leader's copy is handed to new tabs.
  let model = { module: '', link: 'offline', inputs: [], changes: [] };
  let channelUp = false; // the stream to kv17d, ours or the leader's
  let source = null;
  let retryDelay = 500;
  let channel = null;
  let leader = false;

  const inputList = document.getElementById('inputs');
  const changeList = document.getElementById('changes');
  const linkElement = document.getElementById('link');
  const moduleElement = document.getElementById('module');
  const items = [];

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  for (let n = 1; n <= INPUTS; n++) {
    const item = element('li');
    item.dataset.input = String(n);
    item.dataset.state = 'unknown';
    item.append(element('span', 'number', String(n)), element('span', 'name', 'Input ' + n),
                element('span', 'state', 'unknown'));
    inputList.append(item);
    items.push(item);
    model.inputs.push({ input: n, name: 'Input ' + n, state: null, since: null, last: null });
  }

  function render() {
    const live = channelUp && model.link === 'online';
    const link = !channelUp ? 'reconnecting' : model.link;
    if (linkElement.dataset.link !== link) {
      linkElement.dataset.link = link;
      linkElement.textContent =
          link === 'online' ? 'Module online' :
          link === 'offline' ? 'Module offline: the inputs are not known' :
          'Connection to kv17d lost: reconnecting; the inputs are not known';
    }
    moduleElement.textContent = model.module;
    document.title = model.module ? 'kv17 ' + model.module : 'kv17';
    model.inputs.forEach((input, i) => {
      const item = items[i];
      const state = live && input.state ? input.state.toLowerCase() : 'unknown';
      const name = item.children[1];
      if (name.textContent !== input.name) name.textContent = input.name;
      const badge = item.children[2];
      const last = input.state || input.last;
      const label = state !== 'unknown' ? state : last ? 'unknown, was ' + last.toLowerCase()
                                                        : 'unknown';
      if (item.dataset.state !== state || badge.textContent !== label) {
        item.dataset.state = state;
        badge.textContent = label;
        badge.classList.toggle('last', state === 'unknown' && !!last);
        item.setAttribute('aria-label', 'Input ' + input.input + ', ' + input.name + ': ' + label);
      }
    });
  }

  function renderChanges() {
    const rows = model.changes.map((change) => {
      const row = element('li');
      const when = new Date(change.time);
      const time = element('time', '', isNaN(when) ? change.time : timeFormat.format(when));
      time.dateTime = change.time;
      const state = String(change.state).toLowerCase();
      row.append(time, element('span', 'name', change.input + ' ' + change.name),
                 element('span', state === 'on' ? 'on' : 'off', state));
      return row;
    });
    changeList.replaceChildren(...rows);
  }

  function applyStates(states) {
    model.module = states.module;
    model.link = states.link;
    states.inputs.forEach((input) => {
      const mine = model.inputs[input.input - 1];
      if (!mine) return;
      mine.name = input.name;
      if (input.state) mine.last = input.state;
      mine.state = input.state;
      mine.since = input.since;
    });
  }

  function apply(message) {
    switch (message.type) {
      case 'states':
        applyStates(message.data);
        break;
      case 'change': {
        const change = message.data;
        const mine = model.inputs[change.input - 1];
        if (!mine) return;
        mine.state = mine.last = change.state;
        mine.since = change.time;
        model.changes.unshift(change);
        model.changes.length = Math.min(model.changes.length, MAX_CHANGES);
        renderChanges();
        break;
      }
      case 'link':
        model.link = message.data.link;
        if (model.link !== 'online')
          model.inputs.forEach((input) => { input.state = null; });
        break;
      case 'channel':
        channelUp = message.up;
        break;
      case 'model':
        model = message.model;
        channelUp = message.up;
        renderChanges();
        break;
    }
    render();
  }

  function tell(message) {
    apply(message);
    if (channel && leader) channel.postMessage(message);
  }

  function connect() {
    source = new EventSource('/events');
    source.addEventListener('open', () => { retryDelay = 500; });
    for (const type of ['states', 'change', 'link']) {
      source.addEventListener(type, (event) => {
        let data;
        try { data = JSON.parse(event.data); } catch { return; }
        if (type === 'states' && !channelUp) tell({ type: 'channel', up: true });
        tell({ type, data });
      });
    }
    source.addEventListener('error', () => {
      // Lost: nothing is vouched for until a fresh stream starts with the states.
      source.close();
      source = null;
      if (channelUp) tell({ type: 'channel', up: false });
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 5000);
    });
  }

  function lead() {
    leader = true;
    channelUp = false;
    render();
    connect();
  }

  function follow() {
    leader = false;
    if (source) {
      source.close();
      source = null;
    }
  }

  // Without Web Locks (a plain http:// page off this machine is no secure
  // context) the tabs elect their leader over the channel itself: the leader
  // beats every second; when the beats stop, the lowest id that claims leads.
  function elect() {
    const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
    let lastBeat = 0;
    let claiming = null;
    const claim = () => {
      if (leader || claiming) return;
      claiming = id;
      channel.postMessage({ type: 'claim', id });
      setTimeout(() => {
        if (claiming === id && Date.now() - lastBeat > 1500) lead();
        claiming = null;
      }, 300);
    };
    setInterval(() => {
      if (leader) channel.postMessage({ type: 'beat', id });
      else if (Date.now() - lastBeat > 2500) claim();
    }, 1000);
    window.addEventListener('pagehide', () => {
      if (leader) channel.postMessage({ type: 'bye', id });
    });
    return (message) => {
      if (message.type === 'beat') {
        if (leader && message.id < id) follow();
        if (!leader || message.id < id) lastBeat = Date.now();
        if (claiming) claiming = null;
      } else if (message.type === 'claim') {
        if (leader) channel.postMessage({ type: 'beat', id });
        else if (claiming && message.id < id) claiming = null;
      } else if (message.type === 'bye') {
        lastBeat = 0;
        channelUp = false;
        render();
        setTimeout(claim, 50 + Math.random() * 200);
      }
    };
  }

  render();
  if ('BroadcastChannel' in window) {
    channel = new BroadcastChannel(channelName);
    const election = navigator.locks ? null : elect();
    channel.onmessage = (event) => {
      const message = event.data;
      if (election && ['beat', 'claim', 'bye'].includes(message.type)) {
        election(message);
      } else if (message.type === 'hello') {
        if (leader) channel.postMessage({ type: 'model', model, up: channelUp });
      } else if (!leader) {
        apply(message);
      }
    };
    if (navigator.locks) {
      // Held for the life of the tab; the next tab in line gets it when it closes.
      navigator.locks.request(channelName, () => new Promise(() => lead()));
    }
    channel.postMessage({ type: 'hello' });
  } else {
    lead();
  }
})();

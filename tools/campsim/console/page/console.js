// campsim console page: every figure comes from the API (docs/campsim-console.md)
// and stays live through one Server-Sent Events stream (/api/events); the
// page never polls. Changes go out with the token from /api/session.
'use strict';

const LOG_ROWS = 500;       // rows the log table shows
const LOG_HELD = 20000;     // entries kept while paused
const $ = (id) => document.getElementById(id);
let token = '';
let stations = [];
let view = null;            // {station, type, start, count}
let words = [];             // the watched words as last received
let events = null;
let logEntries = [];
let paused = false;
let held = 0;

function two(n) { return String(n).padStart(2, '0'); }

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.headers['X-Console-Token'] = token;
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const data = await response.json().catch(() => ({ error: 'no JSON in the reply' }));
  if (!response.ok) throw new Error(data.error || ('HTTP ' + response.status));
  return data;
}

// ---- stations ------------------------------------------------------------

function sparkline(canvas, history) {
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  const values = history.filter((v) => v !== null);
  if (values.length === 0) return;
  const top = Math.max(...values, 0.001);
  g.strokeStyle = '#1565c0';
  g.lineWidth = 1;
  g.beginPath();
  let drawing = false;
  history.forEach((v, i) => {
    if (v === null) { drawing = false; return; }
    const x = (i / (history.length - 1)) * (w - 1);
    const y = h - 1 - (v / top) * (h - 3);
    if (drawing) g.lineTo(x, y); else g.moveTo(x, y);
    drawing = true;
  });
  g.stroke();
  g.fillStyle = '#5a6570';
  g.font = '9px sans-serif';
  g.fillText(top.toFixed(top < 10 ? 2 : 0) + ' ms', 2, 9);
}

function showStations(list) {
  const body = $('stations').tBodies[0];
  list.forEach((s) => {
    let row = body.querySelector(`tr[data-station="${s.name}"]`);
    if (!row) {
      row = body.insertRow();
      row.dataset.station = s.name;
      for (let i = 0; i < 8; i++) row.insertCell();
      const canvas = document.createElement('canvas');
      canvas.className = 'spark';
      canvas.width = 240;
      canvas.height = 28;
      row.insertCell().appendChild(canvas);
      [3, 4, 6, 7].forEach((i) => row.cells[i].classList.add('num'));
    }
    const c = row.cells;
    c[0].textContent = s.name;
    c[1].textContent = s.address;
    c[2].textContent = s.hosts.length ? s.hosts.join(', ') : '—';
    c[3].textContent = s.requests;
    c[4].textContent = s.errors;
    c[5].textContent = s.faults.length ? s.faults.join(', ') : 'none';
    c[5].className = s.faults.length ? 'faulty' : '';
    c[6].textContent = s.replyMs.median.toFixed(3);
    c[7].textContent = s.replyMs.slowest.toFixed(3);
    sparkline(c[8].firstChild, s.history);
  });
}

// ---- memory --------------------------------------------------------------

function signed(v) { return v >= 0x8000 ? v - 0x10000 : v; }
function hex(v) { return '0x' + v.toString(16).toUpperCase().padStart(4, '0'); }

function buildMemory() {
  const body = $('memory').tBodies[0];
  body.replaceChildren();
  words = [];
  for (let i = 0; i < view.count; i++) {
    const element = view.start + i;
    const row = body.insertRow();
    row.dataset.element = element;
    row.insertCell().textContent = view.type + element;
    row.insertCell();
    const input = document.createElement('input');
    input.className = 'word';
    input.dataset.element = element;
    input.addEventListener('change', () => writeWord(element, input.value.trim(), input));
    input.addEventListener('keydown', (e) => { if (e.key === 'Escape') { input.value = words[i] ?? ''; input.blur(); } });
    row.insertCell().appendChild(input);
    row.insertCell();
    const bits = document.createElement('span');
    bits.className = 'bits';
    for (let b = 15; b >= 0; b--) {
      const bit = document.createElement('button');
      bit.type = 'button';
      bit.className = 'bit';
      bit.dataset.bit = b;
      bit.title = 'bit ' + b;
      bit.addEventListener('click', () => {
        if (words[i] === undefined) return;
        writeWord(element, String(words[i] ^ (1 << b)), null);
      });
      bits.appendChild(bit);
    }
    row.insertCell().appendChild(bits);
  }
}

function showMemory(data) {
  if (!view || data.station !== view.station || data.type !== view.type || data.start !== view.start) return;
  const rows = $('memory').tBodies[0].rows;
  data.words.forEach((v, i) => {
    const row = rows[i];
    if (!row) return;
    const before = words[i];
    words[i] = v;
    row.cells[1].textContent = hex(v);
    const input = row.cells[2].firstChild;
    if (document.activeElement !== input) { input.value = v; input.classList.remove('bad'); }
    row.cells[3].textContent = signed(v);
    row.cells[4].firstChild.childNodes.forEach((bit) => bit.classList.toggle('on', ((v >> bit.dataset.bit) & 1) === 1));
    if (before !== undefined && before !== v) {
      row.classList.remove('changed');
      void row.offsetWidth;  // restarts the flash
      row.classList.add('changed');
    }
  });
}

async function writeWord(element, text, input) {
  // Numbers go as numbers, anything else as the text typed: the server
  // checks it and says what is wrong.
  const value = /^-?\d+$/.test(text) ? Number(text) : text;
  try {
    const done = await api('PUT', `/api/stations/${two(view.station)}/memory/${view.type}/${element}`, { value });
    $('memory-error').textContent = '';
    const i = element - view.start;
    words[i] = done.value;
    if (input) { input.classList.remove('bad'); input.blur(); }
    showMemory({ station: view.station, type: view.type, start: view.start, words: words.slice() });
  } catch (error) {
    $('memory-error').textContent = `${view.type}${element}: ${error.message}`;
    if (input) { input.classList.add('bad'); input.value = words[element - view.start] ?? ''; }
  }
}

async function chooseView() {
  const station = Number($('memory-station').value);
  const type = $('memory-type').value;
  const start = Number($('memory-start').value);
  const count = Number($('memory-count').value);
  try {
    // Asked once here so a bad start is told now, not by a silent stream.
    await api('GET', `/api/stations/${two(station)}/memory/${type}?start=${start}&count=${count}`);
  } catch (error) {
    $('memory-error').textContent = error.message;
    return;
  }
  $('memory-error').textContent = '';
  view = { station, type, start, count };
  buildMemory();
  listen();
}

// ---- faults --------------------------------------------------------------

async function switchFault(on) {
  const station = $('fault-station').value;
  const faults = [];
  if (on) {
    let text = $('fault-kind').value;
    const value = $('fault-value').value.trim();
    const only = $('fault-only').value.trim().replace(/^@/, '');
    const percent = $('fault-percent').value.trim().replace(/^%/, '');
    if (value) text += '=' + value;
    if (only) text += '@' + only;
    if (percent) text += '%' + percent;
    if (text !== 'noecho') faults.push(text);
    if ($('fault-noecho').checked) faults.push('noecho');
  }
  try {
    await api('PUT', `/api/stations/${station}/fault`, { faults });
    $('fault-error').textContent = '';
  } catch (error) {
    $('fault-error').textContent = error.message;
  }
}

// ---- log -----------------------------------------------------------------

function logRow(e) {
  const row = document.createElement('tr');
  row.className = (e.dir || 'event') + ' kind-' + e.kind;
  row.dataset.station = two(e.station);
  row.dataset.dir = e.dir;
  row.dataset.kind = e.kind;
  [e.t.toFixed(3), two(e.station), e.dir || '', e.frame, e.decode].forEach((text) => {
    row.insertCell().textContent = text;
  });
  return row;
}

function shown(e) {
  const station = $('log-station').value, dir = $('log-dir').value, kind = $('log-kind').value;
  return (!station || two(e.station) === station) && (!dir || e.dir === dir) && (!kind || e.kind === kind);
}

function renderLog() {
  const body = $('log').tBodies[0];
  const picked = logEntries.filter(shown).slice(-LOG_ROWS);
  body.replaceChildren(...picked.map(logRow));
  const panel = $('log');
  panel.scrollTop = panel.scrollHeight;
  $('log-held').textContent = paused ? `paused, ${held} new entries held` : '';
}

function addLog(list) {
  logEntries.push(...list);
  if (logEntries.length > LOG_HELD) logEntries.splice(0, logEntries.length - LOG_HELD);
  if (paused) { held += list.length; $('log-held').textContent = `paused, ${held} new entries held`; return; }
  renderLog();
}

// ---- the live stream -----------------------------------------------------

function listen() {
  if (events) events.close();
  const query = view ? `?station=${view.station}&type=${view.type}&start=${view.start}&count=${view.count}` : '';
  events = new EventSource('/api/events' + query);
  logEntries = [];
  events.addEventListener('open', () => { $('link').textContent = 'live'; $('link').className = 'link up'; });
  events.addEventListener('error', () => { $('link').textContent = 'reconnecting'; $('link').className = 'link down'; });
  events.addEventListener('stats', (m) => showStations(JSON.parse(m.data)));
  events.addEventListener('memory', (m) => showMemory(JSON.parse(m.data)));
  events.addEventListener('log', (m) => addLog(JSON.parse(m.data)));
  events.addEventListener('lost', (m) => addLog([{ t: 0, station: 0, dir: '', kind: 'other', frame: '',
    decode: `${JSON.parse(m.data).count} entries lost (the page fell behind)` }]));
}

function fill(select, values) {
  values.forEach((v) => {
    const option = document.createElement('option');
    option.value = v.value ?? v;
    option.textContent = v.label ?? v;
    select.appendChild(option);
  });
}

async function begin() {
  const session = await api('GET', '/api/session');
  token = session.token;
  stations = await api('GET', '/api/stations');
  const kinds = await api('GET', '/api/faults');
  const choices = stations.map((s) => ({ value: s.name, label: `${s.name} (${s.address})` }));
  fill($('memory-station'), stations.map((s) => ({ value: s.station, label: s.name })));
  fill($('memory-type'), session.memoryTypes);
  fill($('fault-station'), choices);
  fill($('log-station'), choices);
  fill($('fault-kind'), kinds.kinds.map((k) => k.name));
  const hint = () => {
    const kind = kinds.kinds.find((k) => k.name === $('fault-kind').value);
    $('fault-value').placeholder = kind ? kind.value : '';
    $('fault-value').disabled = kind && kind.value === '';
  };
  $('fault-kind').addEventListener('change', hint);
  hint();
  showStations(stations);
  $('memory-view').addEventListener('submit', (e) => { e.preventDefault(); chooseView(); });
  $('fault-form').addEventListener('submit', (e) => { e.preventDefault(); switchFault(true); });
  $('fault-off').addEventListener('click', () => switchFault(false));
  ['log-station', 'log-dir', 'log-kind'].forEach((id) => $(id).addEventListener('change', renderLog));
  $('log-pause').addEventListener('click', () => {
    paused = !paused;
    held = 0;
    $('log-pause').textContent = paused ? 'Resume' : 'Pause';
    renderLog();
  });
  await chooseView();
}

begin().catch((error) => { $('link').textContent = 'failed: ' + error.message; });

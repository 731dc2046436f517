// The till's requests: its calls of the service (on the shared caller of
// api.js) and its sale station on the hub's WebSocket.
'use strict';

// ---- server calls ----

// The calls of this page: its sale session's token goes with each, and a
// 401 from a session route ends the session here. With waitMs, the page
// gives up after that long and takes it as no answer; `cache` 'no-cache'
// keeps the reply and asks the server whether it is still current (the
// catalogue: sent again only when it has changed).
var service = KvApi.client({
  token: function () { return session && session.token ? session.token : ''; },
  unauthorized: function (path) {
    if (path.indexOf('/sale/') === 0 && path !== '/sale/login') sessionLost();
  }
});
function api(method, path, body, waitMs, cache) {
  return service.request(method, path, body, { waitMs: waitMs, cache: cache });
}
function get(path) { return api('GET', path); }
function post(path, body) { return api('POST', path, body || {}); }
function errorText(r, fallback) {
  if (r.offline) return 'Serverul nu raspunde - verificati legatura si reincercati.';
  var j = r.json || {};
  return j.errorMessage || j.blockReason || j.message || fallback || ('Eroare ' + r.status);
}
function q(s) { return encodeURIComponent(s); }

// ---- the sale station on the hub ----

var socket = null, retryDelay = 500, retryTimer = 0;

function setOnline(on) { document.body.dataset.online = on ? '1' : '0'; }
function connectSocket() {
  if (socket || !station) return;
  clearTimeout(retryTimer);
  var ws = new WebSocket((location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + '/ws/sale');
  socket = ws;
  ws.onopen = function () {
    retryDelay = 500;
    ws.send(JSON.stringify({ type: 'register', role: ROLES[station.saleModule] || 'm-sale',
                             idCasaMarcat: station.idCasaMarcat }));
    setOnline(true);
    if (session) refreshPendingCount();
  };
  ws.onmessage = function (ev) {
    var msg;
    try { msg = JSON.parse(ev.data); } catch (e) { return; }
    if (msg && typeof msg === 'object') onHubMessage(ws, msg);
  };
  ws.onclose = function () {
    if (socket !== ws) return;
    socket = null;
    setOnline(false);
    // Back off while the service is away, then register again.
    retryTimer = setTimeout(connectSocket, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 5000);
  };
  ws.onerror = function () { ws.close(); };
}
function reconnectSocket() {
  var ws = socket;
  socket = null;
  if (ws) ws.close();
}

function reply(ws, msg) {
  if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg));
}

function onHubMessage(ws, msg) {
  if (msg.type === 'pending_orders_count') {
    if (msg.saleModule === station.saleModule) setPendingCount(Number(msg.count) || 0);
  } else if (msg.type === 'check_status') {
    var why = !session ? 'Niciun utilizator autentificat pe statie.'
            : !session.canCloseDay ? 'Utilizatorul ' + session.username + ' nu are dreptul de inchidere de zi.' : '';
    reply(ws, { type: 'check_status_result', correlationId: msg.correlationId, online: true, errorMessage: why });
  } else if (msg.type === 'close_now') {
    closeOnRequest(msg).then(function (res) {
      reply(ws, { type: 'close_now_result', correlationId: msg.correlationId, success: res.success,
                  zReportNumber: res.zReportNumber, errorMessage: res.success ? '' : res.message });
    });
  }
}

function closeOnRequest(msg) {
  var refuse = function (text) { return Promise.resolve({ success: false, zReportNumber: 0, message: text }); };
  if (!session) return refuse('Niciun utilizator autentificat pe statie.');
  if (!session.canCloseDay) return refuse('Utilizatorul ' + session.username + ' nu are dreptul de inchidere de zi.');
  if (busy) return refuse('Statia este ocupata cu o incasare.');
  busy = true;
  return get('/sale/fiscal/openorderscheck').then(function (chk) {
    if (chk.json.blocked) return { success: false, zReportNumber: 0, message: chk.json.message };
    return closeDay();
  }).then(function (res) {
    busy = false;
    say('msg', res.message, res.success ? 'ok' : 'err');
    if (res.success && msg.print && res.closureId) showClosingReport(res.closureId);
    return res;
  }, function (e) {
    busy = false;
    return { success: false, zReportNumber: 0, message: 'Eroare neasteptata: ' + (e && e.message) };
  });
}

// The till's screens and dialogs: set-up, sign-in, parked orders, day closing,
// every till, confirmation; last, the page starts.
'use strict';

// ---- screens ----

function showScreen(name) {
  show('setup', name === 'setup');
  show('login', name === 'login');
  show('till', name === 'till');
  document.body.dataset.screen = name;
}

function openSetup() {
  $('set-casa').value = station ? station.idCasaMarcat : '';
  $('set-module').value = station ? station.saleModule : 'market';
  $('set-operator').value = station ? station.operatorNum : 1;
  show('set-cancel', !!station);
  say('set-msg', '');
  showScreen('setup');
}

$('set-save').addEventListener('click', function () {
  var casa = $('set-casa').value.trim();
  var op = parseInt($('set-operator').value, 10);
  if (!casa) return say('set-msg', 'Completati ID-ul casei de marcat.', 'err');
  if (!(op >= 1)) return say('set-msg', 'Numarul operatorului trebuie sa fie cel putin 1.', 'err');
  var changed = !station || station.idCasaMarcat !== casa || station.saleModule !== $('set-module').value;
  station = { idCasaMarcat: casa, saleModule: $('set-module').value, operatorNum: op };
  save(STATION_KEY, station);
  if (changed) reconnectSocket();
  start();
});
$('set-cancel').addEventListener('click', start);
$('login-setup').addEventListener('click', openSetup);

function start() {
  if (!station) return openSetup();
  $('login-station').textContent = 'Casa ' + station.idCasaMarcat + ' - ' + MODULE_NAMES[station.saleModule];
  $('station-name').textContent = 'Casa ' + station.idCasaMarcat + ' - ' + MODULE_NAMES[station.saleModule];
  connectSocket();
  if (session && session.token) return enterTill();
  showScreen('login');
  $('login-user').focus();
}

// ---- session ----

$('login-form').addEventListener('submit', function (ev) {
  ev.preventDefault();
  say('login-msg', '');
  post('/sale/login', { username: $('login-user').value.trim(), password: $('login-pass').value })
    .then(function (r) {
      if (r.status !== 200 || !r.json.token)
        return say('login-msg', r.status === 401 ? 'Utilizator sau parola incorecta.' : errorText(r), 'err');
      $('login-pass').value = '';
      session = { token: r.json.token, username: r.json.username, role: r.json.role,
                  isSuperUser: !!r.json.isSuperUser, canCloseDay: !!r.json.canCloseDay,
                  canCloseAllTills: !!r.json.canCloseAllTills };
      save(SESSION_KEY, session, sessionStorage);
      enterTill();
    });
});

function enterTill() {
  $('who').textContent = session.username;
  show('btn-tills', session.canCloseAllTills);
  $('btn-day').disabled = !session.canCloseDay;
  showScreen('till');
  renderSale();
  loadCatalog();
  loadPaymentModes();
  refreshPendingCount();
  loadLogoff();
  loadSaleSettings();
  watchFiscalJobs();
  // The day left open for more than 24 hours blocks fiscal sales: say so
  // before the first sale rather than at its payment.
  get('/sale/fiscal/24hcheck?idCasaMarcat=' + q(station.idCasaMarcat)).then(function (r) {
    if (r.status === 200 && r.json.blocked) say('msg', r.json.message, 'err');
  });
}

function leaveTill(message) {
  session = null;
  save(SESSION_KEY, null, sessionStorage);
  stopLogoff();
  closeDialogs();
  showScreen('login');
  say('login-msg', message || '', message ? 'info' : '');
}

function sessionLost() {
  if (!session) return;
  leaveTill('Sesiunea s-a incheiat - autentificati-va din nou.');
}

function logout(message) {
  var token = session && session.token;
  leaveTill(message);
  if (token) fetch('/sale/logout', { method: 'POST', cache: 'no-store', body: JSON.stringify({ token: token }) })
    .catch(function () {});
}
$('btn-logout').addEventListener('click', function () { logout(); });

// Automatic log-off after a quiet while, as the shop set it; never in the
// middle of a payment, and the receipt on screen stays for the next cashier.
var logoff = { seconds: 0, timer: 0 };
function loadLogoff() {
  get('/sale/settings/logoff').then(function (r) {
    logoff.seconds = r.status === 200 && r.json.enabled ? Number(r.json.seconds) || 0 : 0;
    armLogoff();
  });
}
function armLogoff() {
  clearTimeout(logoff.timer);
  if (!session || logoff.seconds <= 0) return;
  logoff.timer = setTimeout(function () {
    if (busy) return armLogoff();
    logout('Deconectat automat dupa ' + logoff.seconds + ' secunde de inactivitate.');
  }, logoff.seconds * 1000);
}
function stopLogoff() { clearTimeout(logoff.timer); logoff.seconds = 0; }
['pointerdown', 'keydown'].forEach(function (t) { document.addEventListener(t, armLogoff, true); });

// The shop's sale settings this page acts on: parking in the market
// module, search by codes only, default tile colours.
var saleSettings = { allowParking: true, codesOnly: false, colorCategory: '', colorProduct: '' };
function loadSaleSettings() {
  get('/sale/settings/sale').then(function (r) {
    if (r.status !== 200) return;
    saleSettings.allowParking = station.saleModule !== 'market' || !!r.json.marketAllowPendingOrders;
    saleSettings.codesOnly = !!r.json.disableNameSearch;
    saleSettings.colorCategory = r.json.colorCategory || '';
    saleSettings.colorProduct = r.json.colorProduct || '';
    $('search').placeholder = saleSettings.codesOnly ? 'Cod produs sau cod de bare...' : 'Cauta produs, cod de bare...';
    renderCatalog();
    renderSale();
  });
}

// ---- parked orders ----

function setPendingCount(n) { $('pending-count').textContent = String(n); }
function refreshPendingCount() {
  get('/sale/pending-orders/list?saleModule=' + q(station.saleModule)).then(function (r) {
    if (r.status === 200) setPendingCount((r.json.items || []).length);
  });
}

function openPending() {
  $('park-label').value = '';
  say('pending-msg', '');
  $('park-go').disabled = !sale.lines.length || saleLocked();
  show('park-row', saleSettings.allowParking);
  show('pending', true);
  loadPending();
}
$('btn-pending').addEventListener('click', openPending);
$('btn-park').addEventListener('click', openPending);
$('pending-close').addEventListener('click', function () { show('pending', false); });

function loadPending() {
  get('/sale/pending-orders/list?saleModule=' + q(station.saleModule)).then(function (r) {
    var body = $('pending-list');
    body.textContent = '';
    var items = r.status === 200 ? r.json.items || [] : [];
    setPendingCount(items.length);
    if (!items.length) {
      var none = document.createElement('tr');
      none.innerHTML = '<td colspan="5" class="none">Nicio comanda in asteptare.</td>';
      body.appendChild(none);
    }
    items.forEach(function (o) {
      var tr = document.createElement('tr');
      tr.className = 'pending';
      tr.dataset.id = o.id;
      tr.dataset.label = o.clientName;
      tr.innerHTML = '<td></td><td></td><td></td><td><button type="button" class="primary recall">Deschide</button></td>' +
        '<td><button type="button" class="danger delete">Sterge</button></td>';
      tr.children[0].textContent = o.pendingNr + ' (' + o.code + ')';
      tr.children[1].textContent = o.clientName + ' - ' + countOf(o.lineCount, 'produs', 'produse');
      tr.children[2].textContent = money(o.total);
      tr.querySelector('.recall').addEventListener('click', function () { recall(o); });
      tr.querySelector('.delete').addEventListener('click', function () { removePending(o); });
      body.appendChild(tr);
    });
  });
  var today = new Date();
  var day = today.getFullYear() + '-' + String(today.getMonth() + 1).padStart(2, '0') + '-' +
            String(today.getDate()).padStart(2, '0');
  get('/sale/pending-orders/cancelled?module=' + q(station.saleModule) + '&dateFrom=' + day + '&dateTo=' + day)
    .then(function (r) {
      var body = $('cancelled-list');
      body.textContent = '';
      (r.status === 200 ? r.json.items || [] : []).forEach(function (o) {
        body.appendChild(textRow('cancelled', { label: o.orderLabel },
                                 [o.pendingNr, o.orderLabel, money(o.total), o.cancelledBy]));
      });
    });
}

$('park-go').addEventListener('click', function () {
  var label = $('park-label').value.trim();
  if (!sale.lines.length) return say('pending-msg', 'Bonul este gol.', 'err');
  if (saleLocked()) return say('pending-msg', lockText(), 'err');
  if (!label) return say('pending-msg', 'Completati un nume sau o masa pentru comanda.', 'err');
  var body = receiptBodyForPending(label);
  post('/sale/pending-orders/create', body).then(function (r) {
    if (r.status !== 200) return say('pending-msg', errorText(r), 'err');
    sale = newSale();
    keepSale();
    renderSale();
    say('pending-msg', 'Comanda ' + r.json.pendingNr + ' (' + r.json.code + ') a fost pusa in asteptare.', 'ok');
    $('park-go').disabled = true;
    $('park-label').value = '';
    loadPending();
  });
});
function receiptBodyForPending(label) {
  return {
    saleModule: station.saleModule, orderLabel: label, total: saleTotal(),
    previousPendingCode: sale.pendingCode, idCasaMarcat: station.idCasaMarcat, posNr: '', storeNr: '',
    lines: sale.lines.map(function (l) {
      var p = priced(l);
      return { productId: l.productId, productName: l.name, quantity: l.qty, unitMeasure: l.unitMeasure,
               unitPrice: l.price, vatClass: l.vatClass, discountValue: p.discountValue,
               tierDiscountValue: p.tierDiscountValue, lineTotal: p.lineTotal, note: '',
               marcajSentQty: l.marcajSentQty || 0 };
    })
  };
}

function recall(o) {
  if (sale.lines.length) return say('pending-msg', 'Finalizati sau puneti in asteptare bonul curent inainte de a deschide alta comanda.', 'err');
  post('/sale/pending-orders/recall', { id: o.id }).then(function (r) {
    if (r.status !== 200) { loadPending(); return say('pending-msg', errorText(r), 'err'); }
    var order = r.json;
    sale = newSale();
    sale.pendingCode = order.code;
    sale.lines = (order.lines || []).map(function (l) {
      var p = catalog.byId[l.productId];
      var unit = p ? unitPriceOf(p) : Number(l.unitPrice) || 0;
      return { productId: l.productId, name: l.productName, qty: Number(l.quantity) || 1,
               price: Number(l.unitPrice) || 0, unit: Math.min(unit, Number(l.unitPrice) || unit),
               vatClass: l.vatClass || (p && p.vatClass) || '', unitMeasure: l.unitMeasure || '',
               tiers: p ? (p.priceTiers || []).slice() : [], marcajSentQty: Number(l.marcajSentQty) || 0 };
    });
    keepSale();
    show('last-sale', false);
    renderSale();
    show('pending', false);
    say('msg', 'Comanda ' + order.pendingNr + ' (' + order.orderLabel + ') a fost deschisa.', 'ok');
  });
}

function removePending(o) {
  ask('Stergeti comanda ' + o.pendingNr + ' (' + o.clientName + ')?').then(function (yes) {
    if (!yes) return;
    post('/sale/pending-orders/delete', { id: o.id }).then(function (r) {
      say('pending-msg', r.status === 200 ? 'Comanda ' + o.pendingNr + ' a fost stearsa.' : errorText(r),
          r.status === 200 ? 'ok' : 'err');
      loadPending();
    });
  });
}

// ---- day closing ----

var day = { closureId: 0, blocked: false };

$('btn-day').addEventListener('click', function () {
  say('day-msg', '');
  $('day-pdf').disabled = true;
  day.closureId = 0;
  show('day', true);
  loadDay();
});
$('day-close').addEventListener('click', function () { show('day', false); });

function loadDay() {
  var checks = $('day-checks');
  checks.textContent = '';
  day.blocked = false;
  $('day-z').disabled = !session.canCloseDay;
  var note = function (text, cls) {
    var p = document.createElement('p');
    p.className = 'msg ' + cls;
    p.textContent = text;
    checks.appendChild(p);
  };
  return Promise.all([
    get('/sale/fiscal/openorderscheck'),
    get('/sale/fiscal/24hcheck?idCasaMarcat=' + q(station.idCasaMarcat)),
    get('/sale/fiscal-closures/summary?idCasaMarcat=' + q(station.idCasaMarcat))
  ]).then(function (rs) {
    if (rs[0].json.blocked) {
      day.blocked = true;
      note(rs[0].json.message, 'err');
      $('day-z').disabled = true;
    }
    if (rs[1].json.blocked) note(rs[1].json.message, 'info');
    var s = rs[2].json;
    if (rs[2].status === 200) {
      $('day-receipts').textContent = s.receiptCount;
      $('day-pendingfiscal').textContent = s.pendingCount;
      $('day-total').textContent = money(s.totalAmount);
      $('day-cash').textContent = money(s.cashInDrawer);
    } else {
      note(errorText(rs[2]), 'err');
    }
    return !day.blocked;
  });
}

$('day-x').addEventListener('click', function () {
  say('day-msg', 'Se tipareste raportul X...', 'info');
  post('/fiscal/report', { idCasaMarcat: station.idCasaMarcat, type: 'X' }).then(function (r) {
    if (r.status === 200 && r.json.success) say('day-msg', 'Raportul X a fost tiparit.', 'ok');
    else say('day-msg', 'Raportul X nu s-a tiparit: ' + reportTrouble(r), 'err');
  });
});

$('day-z').addEventListener('click', function () {
  ask('Tipariti raportul Z si inchideti ziua pe casa ' + station.idCasaMarcat + '?').then(function (yes) {
    if (!yes) return;
    $('day-z').disabled = true;
    say('day-msg', 'Se tipareste raportul Z...', 'info');
    closeDay().then(function (res) {
      say('day-msg', res.message, res.success ? 'ok' : 'err');
      if (res.closureId) { day.closureId = res.closureId; $('day').dataset.closureId = res.closureId; }
      $('day-pdf').disabled = !res.closureId || !res.success;
      loadDay();
    });
  });
});
$('day-pdf').addEventListener('click', function () { if (day.closureId) showClosingReport(day.closureId); });

// Why a report did not print, for the cashier: the route's answers for a
// printer it could not reach or that was busy are said in the till's
// words; the printer's own refusal as it gave it.
function reportTrouble(r) {
  if (r.status === 502) return 'casa fiscala nu raspunde - verificati ca este pornita si legata la calculator.';
  if (r.status === 503) return 'casa fiscala este ocupata cu alt bon - reincercati in cateva secunde.';
  return errorText(r, 'casa fiscala nu a confirmat raportul.');
}

// The Z report on this till's printer, then its record: the same steps
// from this screen and when a manager closes every till.
function closeDay() {
  var result = { success: false, zReportNumber: 0, closureId: 0, message: '' };
  return post('/fiscal/report', { idCasaMarcat: station.idCasaMarcat, type: 'Z' }).then(function (r) {
    var ok = r.status === 200 && r.json.success === true;
    var z = ok ? Number(r.json.zReportNumber) || 0 : 0;
    var err = ok ? '' : reportTrouble(r);
    result.zReportNumber = z;
    return post('/sale/fiscal-closures/create', { idCasaMarcat: station.idCasaMarcat, success: ok, nrRaportZ: z,
                                                  errorMessage: err }).then(function (c) {
      result.closureId = c.status === 200 ? c.json.closureId || 0 : 0;
      if (!ok) {
        result.message = 'Raportul Z nu s-a tiparit: ' + err;
      } else if (c.status !== 200) {
        result.message = 'Raportul Z nr. ' + z + ' s-a tiparit, dar inchiderea nu a fost inregistrata: ' + errorText(c);
        result.success = false;
      } else {
        result.success = true;
        result.message = 'Raportul Z nr. ' + z + ' s-a tiparit; inchiderea cuprinde ' +
          countOf(c.json.receiptCount, 'bon', 'bonuri') + ', total ' + money(c.json.totalAmount) + ' lei.';
      }
      return result;
    });
  }).then(null, function (e) {
    result.message = 'Eroare neasteptata: ' + (e && e.message);
    return result;
  });
}

function showClosingReport(closureId) {
  return fetch('/sale/fiscal-closures/report/pdf?id=' + q(closureId), {
    headers: { 'X-Sale-Token': session ? session.token : '' }, cache: 'no-store'
  }).then(function (r) {
    if (r.status === 401) { sessionLost(); return false; }
    if (!r.ok) return r.json().then(function (j) { say('day-msg', j.errorMessage || 'Raportul nu a putut fi descarcat.', 'err'); return false; },
                                     function () { say('day-msg', 'Raportul nu a putut fi descarcat.', 'err'); return false; });
    var type = r.headers.get('Content-Type') || '';
    var disposition = r.headers.get('Content-Disposition') || '';
    var m = /filename="([^"]+)"/.exec(disposition);
    return r.blob().then(function (blob) {
      var old = $('pdf-frame').dataset.url;
      if (old) URL.revokeObjectURL(old);
      var url = URL.createObjectURL(blob);
      $('pdf-frame').dataset.url = url;
      $('pdf-frame').dataset.type = type;
      $('pdf-frame').src = url;
      $('pdf-download').href = url;
      $('pdf-download').download = m ? m[1] : 'raport_z.pdf';
      $('pdf').dataset.closureId = closureId;
      show('pdf', true);
      return true;
    });
  }, function () { say('day-msg', 'Serverul nu raspunde.', 'err'); return false; });
}
$('pdf-close').addEventListener('click', function () { show('pdf', false); });

// ---- every till (managers) ----

var tills = [];
$('btn-tills').addEventListener('click', function () {
  say('tills-msg', '');
  show('tills', true);
  get('/sale/bulk-close/candidates').then(function (r) {
    if (r.status !== 200) return say('tills-msg', errorText(r), 'err');
    tills = (r.json.items || []).map(function (t) { return { id: t.idCasaMarcat, count: t.receiptCount, total: t.totalAmount, state: '' }; });
    renderTills();
    if (!tills.length) say('tills-msg', 'Nicio casa nu are bonuri neinchise.', 'ok');
  });
});
$('tills-cancel').addEventListener('click', function () { show('tills', false); });

function renderTills() {
  var body = $('tills-list');
  body.textContent = '';
  tills.forEach(function (t) {
    body.appendChild(textRow('till', { id: t.id, state: t.stateKey || '' },
                             [t.id, t.count, money(t.total), { text: t.state, cls: 'state' }]));
  });
  $('tills-check').disabled = $('tills-close').disabled = tills.length === 0;
}
function tillState(t, item) {
  if (item.notConnected) { t.stateKey = 'offline'; return 'Statie neconectata'; }
  if (item.timedOut) { t.stateKey = 'timeout'; return 'Statia nu a raspuns la timp'; }
  return '';
}

$('tills-check').addEventListener('click', function () {
  say('tills-msg', 'Se verifica statiile...', 'info');
  post('/sale/bulk-close/check', { tills: tills.map(function (t) { return t.id; }) }).then(function (r) {
    if (r.status !== 200) return say('tills-msg', errorText(r), 'err');
    (r.json.items || []).forEach(function (item) {
      var t = tills.filter(function (x) { return x.id === item.idCasaMarcat; })[0];
      if (!t) return;
      t.state = tillState(t, item);
      if (!t.state) {
        t.stateKey = item.online ? 'online' : 'error';
        t.state = item.online ? 'Online' : 'Indisponibila';
        if (item.errorMessage) t.state += ' - ' + item.errorMessage;
      }
    });
    renderTills();
    say('tills-msg', '');
  });
});

$('tills-close').addEventListener('click', function () {
  ask('Inchideti ziua (Raport Z) pe toate casele din lista?').then(function (yes) {
    if (!yes) return;
    say('tills-msg', 'Se inchide ziua pe fiecare casa...', 'info');
    $('tills-close').disabled = true;
    post('/sale/bulk-close/close', { print: $('tills-print').checked, tills: tills.map(function (t) { return t.id; }) })
      .then(function (r) {
        if (r.status !== 200) return say('tills-msg', errorText(r), 'err');
        var done = 0;
        (r.json.results || []).forEach(function (item) {
          var t = tills.filter(function (x) { return x.id === item.idCasaMarcat; })[0];
          if (!t) return;
          t.state = tillState(t, item);
          if (!t.state) {
            t.stateKey = item.success ? 'closed' : 'error';
            t.state = item.success ? 'Inchisa - Raport Z nr. ' + item.zReportNumber : 'Esuat';
            if (item.errorMessage) t.state += ' - ' + item.errorMessage;
          }
          if (item.success) done++;
        });
        renderTills();
        say('tills-msg', 'Case inchise: ' + done + ' din ' + tills.length + '.', done === tills.length ? 'ok' : 'info');
      });
  });
});

// ---- confirmation ----

var answer = null;
function ask(text) {
  $('confirm-text').textContent = text;
  show('confirm', true);
  return new Promise(function (resolve) { answer = resolve; });
}
function answered(yes) {
  show('confirm', false);
  var a = answer;
  answer = null;
  if (a) a(yes);
}
$('confirm-yes').addEventListener('click', function () { answered(true); });
$('confirm-no').addEventListener('click', function () { answered(false); });

function closeDialogs() {
  ['pay', 'pending', 'day', 'tills', 'pdf'].forEach(function (id) { show(id, false); });
  if (answer) answered(false);
}

start();

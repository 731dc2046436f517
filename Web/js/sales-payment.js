// The till's payment: the amounts, the card terminal, the fiscal receipt and
// the sale's record, each step kept so that a reload goes on where it stopped.
'use strict';

// ---- payment ----

function payInputs() {
  var total = saleTotal();
  var card = r2(parseFloat($('pay-card').value) || 0);
  var cash = r2(parseFloat($('pay-cash').value) || 0);
  return { total: total, card: card, cashGiven: cash, cash: r2(Math.max(0, total - card)) };
}
function renderChange() {
  var p = payInputs();
  $('pay-change').textContent = money(Math.max(0, p.cashGiven - p.cash));
  $('pay-card-state').textContent = sale.cardTx
    ? 'aprobata ' + money(sale.cardTx.amount / 100) + ' lei (' + (sale.cardTx.maskedPAN || '') + ')'
    : sale.cardUnknown ? 'neclara - verificati terminalul'
    : (p.card > 0 ? money(p.card) + ' lei la terminal' : '-');
}

$('btn-pay').addEventListener('click', function () {
  if (!sale.lines.length) return;
  var total = saleTotal();
  $('pay-total').textContent = money(total);
  if (sale.pay) {
    $('pay-card').value = sale.pay.card ? money(sale.pay.card) : '';
    $('pay-cash').value = money(sale.pay.cashGiven);
  } else {
    $('pay-card').value = '';
    $('pay-cash').value = money(total);
  }
  setPayInputsLocked(saleLocked());
  if (fiscalUnknown()) say('pay-msg', '');
  else say('pay-msg', sale.job ? 'Bonul fiscal nu s-a terminat - apasati Finalizeaza pentru a continua.' : '',
           sale.job ? 'info' : '');
  renderChange();
  showCardUnknown();
  renderFiscalChoice();
  show('pay', true);
});
$('pay-card').addEventListener('input', renderChange);
$('pay-cash').addEventListener('input', renderChange);
Array.prototype.forEach.call($('pay-quick').children, function (b) {
  b.addEventListener('click', function () {
    var p = payInputs();
    $('pay-cash').value = b.dataset.cash === 'exact' ? money(p.cash) : money(Number(b.dataset.cash));
    renderChange();
  });
});
$('pay-all-cash').addEventListener('click', function () {
  $('pay-card').value = ''; $('pay-cash').value = money(saleTotal()); renderChange();
});
$('pay-all-card').addEventListener('click', function () {
  $('pay-card').value = money(saleTotal()); $('pay-cash').value = ''; renderChange();
});
$('pay-cancel').addEventListener('click', function () { if (!busy) show('pay', false); });

$('pay-go').addEventListener('click', function () {
  if (busy) return;
  if (!sale.pay) {
    var p = payInputs();
    if (p.total <= 0) return say('pay-msg', 'Totalul bonului trebuie sa fie mai mare decat 0.', 'err');
    if (p.card < 0 || p.card > p.total) return say('pay-msg', 'Suma pe card nu poate depasi totalul.', 'err');
    if (p.card > 0 && !modes.card) return say('pay-msg', 'Nu exista un mod de incasare Card activ.', 'err');
    if (p.cash > 0 && !modes.cash) return say('pay-msg', 'Nu exista un mod de incasare Numerar activ.', 'err');
    if (p.cash > 0 && p.cashGiven + 0.001 < p.cash)
      return say('pay-msg', 'Suma primita (' + money(p.cashGiven) + ') este mai mica decat restul de plata (' + money(p.cash) + ').', 'err');
    sale.pay = { card: p.card, cash: p.cash, cashGiven: p.cash > 0 ? p.cashGiven : 0 };
    keepSale();
  }
  runSale();
});
function runSale() {
  busy = true;
  $('pay-go').disabled = true;
  finishSale().then(function () {
    busy = false;
    $('pay-go').disabled = false;
    renderSale();
  });
}

// The steps of a sale, each done once: a step already done (an approved
// card, a printed receipt) is never repeated when the cashier presses again
// after a failure.
function finishSale() {
  return cardStep()
    .then(function (ok) { return ok && orderNrStep(); })
    .then(function (ok) { return ok && fiscalStep(); })
    .then(function (ok) { return ok && recordStep(); })
    .then(null, function (e) { say('pay-msg', 'Eroare neasteptata: ' + (e && e.message), 'err'); });
}

// The page waits for the terminal longer than any terminal's own wait, so
// the service's answer comes first; giving up earlier would leave a charge
// the cashier cannot see.
var PURCHASE_WAIT_MS = 11 * 60 * 1000;

// A card payment ends one of three ways: approved (the sale goes on),
// refused (nothing was charged: the terminal said no, or nothing reached
// it), or unknown (no clear answer: the card may have been charged, and
// only the terminal's screen or slip can tell). An unknown outcome is kept
// with the sale until the cashier says what the terminal shows; the card is
// never charged again before that.
function cardStep() {
  if (sale.cardTx || !(sale.pay.card > 0)) return Promise.resolve(true);
  if (sale.cardUnknown) {
    showCardUnknown();
    return Promise.resolve(false);
  }
  say('pay-msg', 'Urmati instructiunile de pe terminalul de plata...', 'info');
  var amount = Math.round(sale.pay.card * 100);
  return api('POST', '/purchase', { amount: amount, reference: sale.clientKey }, PURCHASE_WAIT_MS).then(function (r) {
    var j = r.json || {};
    if (r.status === 200 && j.success) {
      sale.cardTx = j;
      keepSale();
      renderChange();
      return true;
    }
    if (r.offline || r.status >= 500 || j.errorCode === -3) {
      // The service's own warning says what the page says above; only its
      // reason is kept as the detail.
      var why = r.offline ? 'Serverul nu a raspuns la timp.' : (j.errorMessage || ('Eroare ' + r.status));
      var m = /Detaliu: ([\s\S]*)$/.exec(why);
      sale.cardUnknown = { amount: amount, reply: j, detail: m ? m[1] : why };
      keepSale();
      say('pay-msg', '');
      setPayInputsLocked(true);
      renderChange();
      showCardUnknown();
      return false;
    }
    // Nothing was charged: the cashier may pay again, by card or otherwise.
    sale.pay = null;
    keepSale();
    if (j.errorCode === -1)
      say('pay-msg', 'Terminalul de plata nu raspunde - cardul nu a fost debitat. ' + (j.errorMessage || ''), 'err');
    else
      say('pay-msg', 'Plata cu cardul a fost refuzata: ' +
          (j.declineReason || j.errorMessage || errorText(r, 'terminalul a refuzat plata')), 'err');
    return false;
  });
}

function showCardUnknown() {
  var u = sale.cardUnknown;
  show('card-unknown', !!u);
  show('pay-go', !u);
  if (!u) return;
  $('card-unknown-text').textContent = 'Nu se stie daca plata cu cardul de ' + money(u.amount / 100) +
    ' lei a trecut: terminalul nu a dat un raspuns clar, asa ca suma poate sa fi fost deja luata de pe card. ' +
    'Nu incasati din nou! Uitati-va pe ecranul terminalului sau pe bonul tiparit de el si alegeti ce arata.';
  $('card-unknown-detail').textContent = 'Detalii: ' + u.detail;
}
function setPayInputsLocked(locked) {
  ['pay-card', 'pay-cash', 'pay-all-cash', 'pay-all-card'].forEach(function (id) { $(id).disabled = locked; });
  Array.prototype.forEach.call($('pay-quick').children, function (b) { b.disabled = locked; });
}
// The terminal shows the payment approved: it is recorded as paid as it
// is, without asking the terminal again, and the sale goes on.
$('card-approved').addEventListener('click', function () {
  if (busy || !sale.cardUnknown) return;
  var u = sale.cardUnknown, tx = {};
  for (var k in u.reply) tx[k] = u.reply[k];
  tx.success = true;
  tx.status = 'approved';
  tx.result = 0;
  tx.errorCode = 0;
  tx.errorMessage = 'Aprobata pe terminal, confirmat de casier dupa un raspuns neclar (' + u.detail + ')';
  tx.reference = sale.clientKey;
  tx.amount = u.amount;
  sale.cardTx = tx;
  sale.cardUnknown = null;
  keepSale();
  showCardUnknown();
  renderChange();
  runSale();
});
// The terminal shows no approval: nothing was charged, the cashier may
// charge again or take cash.
$('card-not-approved').addEventListener('click', function () {
  if (busy || !sale.cardUnknown) return;
  sale.cardUnknown = null;
  sale.pay = null;
  keepSale();
  showCardUnknown();
  setPayInputsLocked(saleLocked());
  renderChange();
  renderSale();
  say('pay-msg', 'Plata cu cardul nu a trecut. Incasati din nou cu cardul sau in numerar.', 'info');
});

function orderNrStep() {
  if (sale.orderNr) return Promise.resolve(true);
  return post('/sale/receipts/nextordernr', { module: station.saleModule }).then(function (r) {
    if (r.status !== 200 || !r.json.orderNr) {
      say('pay-msg', errorText(r, 'Numarul de comanda nu a putut fi alocat.'), 'err');
      return false;
    }
    sale.orderNr = r.json.orderNr;
    keepSale();
    return true;
  });
}

function fiscalRequest() {
  var items = sale.lines.map(function (l) {
    return { name: l.name, price: priced(l).effective, quantity: l.qty, vatClass: l.vatClass || 'B',
             unit: l.unitMeasure || 'buc' };
  });
  var payments = [];
  if (sale.pay.card > 0) payments.push({ type: 'card', amount: sale.pay.card });
  if (sale.pay.cash > 0) payments.push({ type: 'cash', amount: sale.pay.cashGiven });
  if (!sale.fiscalKey) { sale.fiscalKey = sale.clientKey; keepSale(); }
  return { idCasaMarcat: station.idCasaMarcat, clientKey: sale.fiscalKey,
           operator: { num: station.operatorNum }, items: items, payments: payments };
}

function fiscalStep() {
  if (sale.fiscal) return Promise.resolve(true);
  say('pay-msg', 'Se tipareste bonul fiscal...', 'info');
  var call;
  if (sale.job && sale.job.state === 'blocked')
    call = post('/fiscal/queue', { action: 'continue', id: sale.job.id });
  else if (sale.job && sale.job.state === 'failed')
    call = post('/fiscal/queue', { action: 'retry', id: sale.job.id });
  else
    call = post('/fiscal/receipt', fiscalRequest());
  return call.then(function (r) {
    var j = r.json || {};
    if (r.status === 200 && j.success === true) {
      sale.fiscal = { status: 'completed', slip: String(j.slipNumber || ''), jobId: j.id || (sale.job && sale.job.id) || '' };
      sale.job = null;
      keepSale();
      return true;
    }
    if (r.status === 202) {
      sale.fiscal = { status: 'pending', slip: '', jobId: j.id || '' };
      sale.job = null;
      keepSale();
      return true;
    }
    if (r.offline) {
      say('pay-msg', errorText(r), 'err');
      return false;
    }
    if (j.invalid) {
      // The request itself was refused: nothing printed, the receipt may be corrected.
      sale.job = null; sale.fiscalKey = uuid(); sale.pay = sale.cardTx ? sale.pay : null;
      keepSale();
      var list = (j.errors || []).map(function (e) { return e.explanation; }).join(' ');
      say('pay-msg', (j.errorMessage || 'Bon invalid.') + ' ' + list, 'err');
      return false;
    }
    var message = 'Bonul fiscal nu s-a tiparit. ' + fiscalProblem(r) +
        ' Vanzarea ramane pe ecran; apasati Finalizeaza dupa remediere.';
    if (sale.job && !j.id) {
      // The job was not in the state this till knew (settled from another
      // place meanwhile): its own record decides the next step.
      say('pay-msg', message, 'err');
      return settleJob();
    }
    if (j.id && (j.blocked || r.status === 409 || r.status === 422 || r.status === 503)) {
      sale.job = { id: j.id, state: j.blocked ? (j.receiptStateUnknown ? 'unknown' : 'blocked') : 'failed' };
      keepSale();
    }
    say('pay-msg', fiscalUnknown() ? '' : message, 'err');
    renderFiscalChoice();
    return false;
  });
}

// What the till says of a print that did not finish, in words a cashier
// acts on: the printer's own sentence with what to do when it gave one; the
// hub's reason only when it is plain, for its replies also speak to whoever
// runs the hub (they name devices, jobs, routes and queue actions); else
// what the till can tell from the reply.
function fiscalProblem(r, fallback) {
  if (r.offline) return errorText(r);
  var j = r.json || {};
  if (j.printerMessage) return j.printerMessage;
  return plainFiscalReason(j.errorMessage || j.blockReason || '',
                           fallback || (j.blocked ? 'Bonul a ramas deschis pe casa de marcat.'
                                                  : 'Casa de marcat nu a tiparit bonul.'));
}
function plainFiscalReason(reason, fallback) {
  if (reason && !/device|amef|job|\/fiscal|action|POST |GET |continu|cancel|forceclose|retry/i.test(reason))
    return reason;
  if (/conecta|comunica|statusul|nu a raspuns/i.test(reason))
    return 'Casa de marcat nu raspunde: verificati ca este pornita si legata la calculator.';
  if (/ocupat/i.test(reason))
    return 'Casa de marcat este ocupata cu alt bon: asteptati putin.';
  if (/bon fiscal DESCHIS|bon deschis/i.test(reason))
    return 'Pe casa de marcat a ramas deschis un alt bon fiscal: chemati responsabilul sa il inchida.';
  return fallback;
}

// The printer cannot tell whether this sale's receipt came out: only the
// cashier, looking at it, can say; nothing else moves the sale on.
function fiscalUnknown() { return !!(sale.job && sale.job.state === 'unknown'); }
function renderFiscalChoice() {
  var ask = fiscalUnknown();
  show('pay-ask', ask);
  show('pay-go', !ask);
  if (!ask) $('pay-ask-slip').value = '';
}
$('pay-printed').addEventListener('click', function () { decideFiscal(true); });
$('pay-not-printed').addEventListener('click', function () { decideFiscal(false); });
// Printed: the sale is recorded with that receipt, nothing prints again.
// Not printed: the receipt is printed now, once. Either way the sale ends
// and the till serves the next customer.
function decideFiscal(printed) {
  if (busy || !fiscalUnknown()) return;
  busy = true;
  $('pay-printed').disabled = $('pay-not-printed').disabled = true;
  var body = { action: printed ? 'printed' : 'fail', id: sale.job.id };
  var slip = parseInt($('pay-ask-slip').value, 10);
  if (printed && slip > 0) body.slipNumber = slip;
  say('pay-msg', 'Se inregistreaza raspunsul...', 'info');
  post('/fiscal/queue', body).then(function (r) {
    var j = r.json || {};
    if (r.status === 200 && j.success) {
      if (printed) {
        sale.fiscal = { status: 'completed', slip: String(j.slipNumber || ''), jobId: sale.job.id };
        sale.job = null;
      } else {
        sale.job.state = 'failed';
      }
      keepSale();
      return true;
    }
    if (r.offline) {
      say('pay-msg', errorText(r), 'err');
      return false;
    }
    // The printer showed otherwise: the job's own record decides.
    return settleJob().then(function (done) {
      if (done || (sale.job && sale.job.state === 'failed')) return true;
      say('pay-msg', 'Raspunsul nu a putut fi inregistrat: ' + fiscalProblem(r), 'err');
      return false;
    });
  }).then(function (go) {
    return go && finishSale();
  }).then(function () {
    busy = false;
    $('pay-printed').disabled = $('pay-not-printed').disabled = false;
    renderFiscalChoice();
    renderSale();
  });
}

// The end of a fiscal print as the cashier reads it.
function printStateText(status) {
  return { failed: 'tiparire esuata', invalid: 'refuzat ca invalid', cancelled: 'anulat pe casa fiscala',
           ignored: 'renuntat din coada', deleted: 'sters din coada' }[status] ||
         'negasit in coada casei fiscale';
}

// Reads a known job's state: printed after all (the sale goes on), still
// waiting, blocked or failed (the next press acts on it), or given up (the
// next press prints anew under a new key).
function settleJob() {
  return get('/fiscal/receipt/status/' + q(sale.job.id)).then(function (r) {
    var status = r.json.status, resp = r.json.response || {};
    if (r.status === 200 && jobPrinted(status, resp)) {
      sale.fiscal = { status: 'completed', slip: String(resp.slipNumber || ''), jobId: sale.job.id };
      sale.job = null;
    } else if (r.status === 200 && (status === 'pending' || status === 'processing')) {
      sale.fiscal = { status: 'pending', slip: '', jobId: sale.job.id };
      sale.job = null;
    } else if (r.status === 200 && (status === 'blocked' || status === 'failed')) {
      sale.job.state = status === 'blocked' && resp.receiptStateUnknown ? 'unknown' : status;
    } else if (r.status === 200 || r.status === 404) {
      sale.job = null;
      sale.fiscalKey = uuid();
      say('pay-msg', 'Bonul fiscal inceput s-a incheiat fara tiparire (' + printStateText(status) +
          '). Apasati Finalizeaza pentru a-l tipari din nou.', 'info');
    } else {
      return false;
    }
    keepSale();
    return !!sale.fiscal;
  });
}

// A job's receipt is printed by its own record: completed, or deleted from
// the lists after it completed (its last result still says so).
function jobPrinted(status, resp) {
  return status === 'completed' || (status === 'deleted' && !!resp && resp.success === true);
}

function receiptBody() {
  var lines = sale.lines.map(function (l) {
    var p = priced(l);
    return { productId: l.productId, productName: l.name, quantity: l.qty, unitMeasure: l.unitMeasure,
             unitPrice: l.price, vatClass: l.vatClass, discountValue: p.discountValue,
             tierDiscountValue: p.tierDiscountValue, lineTotal: p.lineTotal, note: '',
             marcajSentQty: l.marcajSentQty || 0 };
  });
  var payments = [], cardTransactions = [];
  if (sale.pay.card > 0) {
    payments.push({ paymentModeId: modes.card.id, paymentModeName: modes.card.denumire,
                    amount: sale.pay.card, tenderedAmount: sale.pay.card });
    var tx = {};
    for (var k in sale.cardTx) tx[k] = sale.cardTx[k];
    tx.paymentModeId = modes.card.id;
    tx.paymentModeName = modes.card.denumire;
    cardTransactions.push(tx);
  }
  if (sale.pay.cash > 0)
    payments.push({ paymentModeId: modes.cash.id, paymentModeName: modes.cash.denumire,
                    amount: sale.pay.cash, tenderedAmount: sale.pay.cashGiven });
  return {
    clientKey: sale.clientKey, pendingCode: sale.pendingCode, saleModule: station.saleModule,
    posNr: '', storeNr: '', orderNr: sale.orderNr,
    paymentModeId: payments[0].paymentModeId, paymentModeName: payments[0].paymentModeName,
    emiteBonFiscal: true, total: saleTotal(), fiscalStatus: sale.fiscal.status,
    fiscalJobId: sale.fiscal.jobId, fiscalSlipNumber: sale.fiscal.slip, fiscalError: '',
    idCasaMarcat: station.idCasaMarcat, lines: lines, payments: payments,
    cardTransactions: cardTransactions
  };
}

function recordStep() {
  say('pay-msg', 'Se inregistreaza vanzarea...', 'info');
  var body = receiptBody();
  return post('/sale/receipts/create', body).then(function (r) {
    if (r.status !== 200 || !r.json.success) {
      say('pay-msg', 'Bonul fiscal s-a tiparit, dar vanzarea nu a fost inregistrata: ' + errorText(r) +
          ' Apasati Finalizeaza pentru a reincerca (nu se tipareste din nou).', 'err');
      return false;
    }
    if (sale.fiscal.status === 'pending' && r.json.id > 0)
      addWatch({ receiptId: r.json.id, jobId: sale.fiscal.jobId });
    var change = sale.pay.cash > 0 ? r2(sale.pay.cashGiven - sale.pay.cash) : 0;
    var slip = sale.fiscal.slip;
    var pendingFiscal = sale.fiscal.status === 'pending';
    sale = newSale();
    keepSale();
    show('pay', false);
    var last = $('last-sale');
    last.textContent = (slip ? 'Bon fiscal nr. ' + slip : 'Bon trimis la casa fiscala') + ' - rest de dat:';
    var c = document.createElement('span');
    c.className = 'change';
    c.id = 'last-change';
    c.textContent = money(change) + ' lei';
    last.appendChild(c);
    show(last, true);
    if (r.json.spooled) say('msg', r.json.errorMessage || 'Vanzarea a fost salvata temporar si se inregistreaza automat.', 'info');
    else if (pendingFiscal) say('msg', 'Vanzare salvata; bonul fiscal se tipareste in curand.', 'info');
    else if (r.json.coherenceWarning) say('msg', r.json.coherenceWarning, 'info');
    else say('msg', 'Vanzare inregistrata.', 'ok');
    return true;
  });
}

// Receipts saved while their fiscal print was still queued: their final
// state is written once the print job ends.
var watchTimer = 0;
function addWatch(item) {
  var list = load(WATCH_KEY) || [];
  list.push(item);
  save(WATCH_KEY, list);
  watchFiscalJobs();
}
function watchFiscalJobs() {
  clearTimeout(watchTimer);
  var list = load(WATCH_KEY) || [];
  if (!list.length || !session) return;
  var item = list[0];
  get('/fiscal/receipt/status/' + q(item.jobId)).then(function (r) {
    var status = r.json.status;
    var done = r.status === 404 || ['completed', 'failed', 'invalid', 'cancelled', 'ignored', 'deleted'].indexOf(status) >= 0;
    if (!done) return;
    var resp = r.json.response || {};
    var printed = jobPrinted(status, resp);
    var body = { id: item.receiptId, jobId: item.jobId,
                 status: printed ? 'completed' : 'failed',
                 slipNumber: printed ? String(resp.slipNumber || '') : '',
                 error: printed ? '' : (resp.errorMessage || printStateText(status)) };
    return post('/sale/receipts/fiscalstatus', body).then(function (u) {
      if (u.status !== 200) return;
      save(WATCH_KEY, (load(WATCH_KEY) || []).filter(function (w) { return w.jobId !== item.jobId; }));
      if (body.status !== 'completed')
        say('msg', 'Bonul fiscal al comenzii nu s-a tiparit: ' + plainFiscalReason(body.error, printStateText(status)), 'err');
    });
  }).then(function () {
    watchTimer = setTimeout(watchFiscalJobs, 2000);
  });
}

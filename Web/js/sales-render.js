// The till's catalogue, barcode scanner and receipt on screen.
'use strict';

// A table row of text cells: its class, its data attributes, and each cell's
// text ({ text, cls } for a cell with a class of its own).
function textRow(cls, data, cells) {
  var tr = document.createElement('tr');
  tr.className = cls;
  Object.keys(data).forEach(function (k) { tr.dataset[k] = data[k]; });
  cells.forEach(function (c) {
    var td = document.createElement('td');
    if (c !== null && typeof c === 'object') { td.className = c.cls; td.textContent = c.text; }
    else td.textContent = c;
    tr.appendChild(td);
  });
  return tr;
}

// ---- catalogue ----

function loadCatalog() {
  api('GET', '/sale/products/salescatalog?module=' + q(station.saleModule), undefined, undefined, 'no-cache').then(function (r) {
    if (r.status !== 200) { if (session) say('msg', errorText(r, 'Catalogul nu a putut fi citit.'), 'err'); return; }
    catalog.categories = (r.json.categories || []).slice().sort(byOrd);
    catalog.subcategories = (r.json.subcategories || []).slice().sort(byOrd);
    catalog.products = (r.json.products || []).slice().sort(function (a, b) {
      return (a.displayOrder - b.displayOrder) || String(a.name).localeCompare(String(b.name));
    });
    catalog.byId = {};
    catalog.products.forEach(function (p) { catalog.byId[p.id] = p; });
    document.body.dataset.catalog = String(catalog.products.length);
    renderCatalog();
  });
}
function byOrd(a, b) { return (a.ord - b.ord) || String(a.name).localeCompare(String(b.name)); }

function loadPaymentModes() {
  get('/sale/nomenclatoare/paymentmodes').then(function (r) {
    var items = r.status === 200 ? r.json.items || [] : [];
    modes.cash = null; modes.card = null;
    items.forEach(function (m) {
      if (!m.active) return;
      var kind = String(m.tipPlata || '').toLowerCase();
      if (kind === 'cash' && !modes.cash) modes.cash = m;
      if (kind === 'card' && !modes.card) modes.card = m;
    });
  });
}

function tabButton(text, on, color, onClick) {
  var b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  if (on) b.classList.add('on');
  if (color) paint(b, color);
  b.addEventListener('click', onClick);
  return b;
}

function renderCatalog() {
  var cats = $('cats'), subs = $('subcats');
  cats.textContent = ''; subs.textContent = '';
  var used = {};
  catalog.products.forEach(function (p) { used[p.categoryId] = true; });
  cats.appendChild(tabButton('Toate', view.category === 0, '', function () { pickCategory(0); }));
  catalog.categories.forEach(function (c) {
    if (!used[c.id]) return;
    var b = tabButton(c.name, view.category === c.id, c.color || saleSettings.colorCategory,
                      function () { pickCategory(c.id); });
    b.className += ' cat';
    b.dataset.id = c.id;
    cats.appendChild(b);
  });
  var subList = catalog.subcategories.filter(function (s) { return view.category && s.categoryId === view.category; });
  if (subList.length) {
    subs.appendChild(tabButton('Toate', view.subcategory === 0, '', function () { pickSubcategory(0); }));
    subList.forEach(function (s) {
      var b = tabButton(s.name, view.subcategory === s.id, s.color, function () { pickSubcategory(s.id); });
      b.className += ' subcat';
      b.dataset.id = s.id;
      subs.appendChild(b);
    });
  }
  show(subs, subList.length > 0);
  renderProducts();
}
function pickCategory(id) { view.category = id; view.subcategory = 0; $('search').value = ''; renderCatalog(); }
function pickSubcategory(id) { view.subcategory = id; renderCatalog(); }

function matches(p, term) {
  if (!term) return true;
  if ((p.barcodes || []).some(function (b) { return String(b) === term; })) return true;
  var t = fold(term);
  var texts = [p.code, p.pluCode, p.internalCode].concat(p.barcodes || []);
  if (!saleSettings.codesOnly) texts = texts.concat([p.name, p.name2, p.shortName]).concat(p.altNames || []);
  return texts.some(function (s) { return fold(s).indexOf(t) >= 0; });
}

function renderProducts() {
  var term = $('search').value.trim();
  var box = $('products');
  box.textContent = '';
  var list = catalog.products.filter(function (p) {
    if (term) return matches(p, term);
    if (view.category && p.categoryId !== view.category) return false;
    if (view.subcategory && p.subcategoryId !== view.subcategory) return false;
    return true;
  });
  list.forEach(function (p) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'product';
    b.dataset.id = p.id;
    var pic = pictureUrl(p.img, 'produse');
    if (pic) {
      var img = document.createElement('img');
      img.src = pic; img.alt = '';
      img.addEventListener('error', function () { img.remove(); });
      b.appendChild(img);
    }
    var name = document.createElement('span');
    name.className = 'name';
    name.textContent = p.name;
    var price = document.createElement('span');
    price.className = 'price';
    price.textContent = money(unitPriceOf(p)) + ' lei' + (p.unitMeasure ? ' / ' + p.unitMeasure : '');
    b.appendChild(name); b.appendChild(price);
    var cat = catalog.categories.filter(function (c) { return c.id === p.categoryId; })[0];
    paint(b, p.color || (cat && cat.color) || saleSettings.colorProduct);
    b.addEventListener('click', function () {
      // A product found by name: the search is done, and the box is ready
      // for the next scan.
      if (addProduct(p) && $('search').value) { $('search').value = ''; renderProducts(); }
    });
    box.appendChild(b);
  });
  show('no-products', list.length === 0);
}

$('search').addEventListener('input', renderProducts);
function productByBarcode(code) {
  return catalog.products.filter(function (p) {
    return (p.barcodes || []).some(function (b) { return String(b) === code; });
  })[0];
}
// A scanner types the code and Enter: an exact barcode adds the product.
$('search').addEventListener('keydown', function (ev) {
  if (ev.key !== 'Enter') return;
  var hit = productByBarcode($('search').value.trim());
  if (hit && addProduct(hit)) { $('search').value = ''; renderProducts(); }
});

// ---- the barcode scanner ----

// A scanner types its code as keys, fast, and ends it with Enter, into
// whatever has the focus. Outside a field being typed in (the search box
// takes its own Enter above; login, cash amount, station set-up, order
// name keep their keys) the keys are gathered here and the Enter adds the
// product: a scan counts on a freshly opened till, after a tap on a tile
// and right after a sale. Enter never presses a tile.
var scanner = { code: '', at: 0 };
// Keys further apart than this start a new code (a stray key pressed long
// before a scan is forgotten); a scanner sends its whole code well within it.
var SCAN_GAP_MS = 1000;
function typingField(el) {
  if (!el || el === document.body) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  return el.tagName === 'INPUT' &&
    ['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'range', 'color'].indexOf(el.type) < 0;
}
function dialogOpen() {
  return ['pay', 'pending', 'day', 'tills', 'pdf', 'confirm'].some(function (id) {
    return !$(id).classList.contains('hidden');
  });
}
document.addEventListener('keydown', function (ev) {
  if (ev.ctrlKey || ev.altKey || ev.metaKey || typingField(document.activeElement)) return;
  var now = Date.now();
  if (now - scanner.at > SCAN_GAP_MS) scanner.code = '';
  scanner.at = now;
  if (ev.key !== 'Enter') {
    if (ev.key.length === 1) scanner.code += ev.key;
    return;
  }
  var el = document.activeElement;
  var code = scanner.code.trim(), onTile = !!(el && el.classList && el.classList.contains('product'));
  scanner.code = '';
  // The scanner's Enter presses nothing; a bare Enter presses no tile.
  if (code || onTile) ev.preventDefault();
  if (code) scanned(code);
});
function scanned(code) {
  // Signed in, on the till, with no dialog over the receipt (a payment
  // under way is not changed behind its back).
  if (document.body.dataset.screen !== 'till' || !session || dialogOpen()) return;
  var hit = productByBarcode(code);
  if (hit) addProduct(hit);
  else say('msg', 'Niciun produs nu are codul de bare ' + code + '.', 'err');
}
$('search-clear').addEventListener('click', function () { $('search').value = ''; renderProducts(); });

// ---- the receipt ----

// The module price after the module's own discount.
function unitPriceOf(p) {
  var price = Number(p.price) || 0;
  var v = Number(p.discountValue) || 0;
  if (p.discountType === 'percent') price = price * (1 - v / 100);
  else if (p.discountType === 'value') price = price - v;
  return Math.max(0, r2(price));
}

function addProduct(p) {
  if (saleLocked()) { say('msg', lockText(), 'err'); return false; }
  var line = sale.lines.filter(function (l) { return l.productId === p.id; })[0];
  if (line) line.qty = r2(line.qty + 1);
  else sale.lines.push({ productId: p.id, name: p.name, qty: 1, price: Number(p.price) || 0,
                         unit: unitPriceOf(p), vatClass: p.vatClass || '', unitMeasure: p.unitMeasure || '',
                         tiers: (p.priceTiers || []).slice(), marcajSentQty: 0 });
  sale.pay = null;
  say('msg', '');
  show('last-sale', false);
  keepSale();
  renderSale(sale.lines.indexOf(line || sale.lines[sale.lines.length - 1]));
  return true;
}

// Quantity tiers: the tier with the largest minimum the quantity reaches.
function priced(l) {
  var tier = null;
  (l.tiers || []).forEach(function (t) {
    if (l.qty >= Number(t.minQuantity) && (!tier || Number(t.minQuantity) > Number(tier.minQuantity))) tier = t;
  });
  var effective = tier ? Number(tier.price) : l.unit;
  return {
    effective: effective,
    tier: tier,
    discountValue: r2(l.qty * (l.price - l.unit)),
    tierDiscountValue: tier ? r2(l.qty * (l.unit - effective)) : 0,
    lineTotal: r2(l.qty * effective)
  };
}
function saleTotal() {
  return r2(sale.lines.reduce(function (s, l) { return s + priced(l).lineTotal; }, 0));
}

function changeQty(index, delta) {
  if (saleLocked()) return say('msg', lockText(), 'err');
  var l = sale.lines[index];
  if (!l) return;
  var next = r2(l.qty + delta);
  if (next <= 0) return;
  l.qty = next;
  sale.pay = null;
  keepSale();
  renderSale(index);
}
function removeLine(index) {
  if (saleLocked()) return say('msg', lockText(), 'err');
  sale.lines.splice(index, 1);
  sale.pay = null;
  keepSale();
  renderSale();
}

// Redraws the receipt; the line at `touched` (the one just added or
// changed) is scrolled into the list's view.
function renderSale(touched) {
  var box = $('lines');
  box.textContent = '';
  sale.lines.forEach(function (l, i) {
    var p = priced(l);
    var row = document.createElement('div');
    row.className = 'line';
    row.dataset.product = l.productId;
    row.innerHTML = '<div class="top"><span class="name"></span><span class="amount"></span></div>' +
      '<div class="bottom"><button type="button" class="minus" aria-label="Scade">&minus;</button>' +
      '<span class="qty"></span><button type="button" class="plus" aria-label="Adauga">+</button>' +
      '<span class="unit"></span><button type="button" class="remove danger" aria-label="Sterge">&times;</button></div>';
    row.querySelector('.name').textContent = l.name;
    row.querySelector('.amount').textContent = money(p.lineTotal);
    row.querySelector('.qty').textContent = qtyText(l.qty);
    var unit = row.querySelector('.unit');
    unit.textContent = 'x ' + money(p.effective) + (l.unitMeasure ? ' / ' + l.unitMeasure : '');
    if (p.tier) {
      var t = document.createElement('span');
      t.className = 'tier';
      t.textContent = ' (pret de la ' + qtyText(p.tier.minQuantity) + ')';
      unit.appendChild(t);
    }
    row.querySelector('.minus').addEventListener('click', function () { changeQty(i, -1); });
    row.querySelector('.plus').addEventListener('click', function () { changeQty(i, 1); });
    row.querySelector('.remove').addEventListener('click', function () { removeLine(i); });
    box.appendChild(row);
  });
  $('total').textContent = money(saleTotal());
  show('empty', sale.lines.length === 0 && $('last-sale').classList.contains('hidden'));
  if (touched >= 0 && box.children[touched]) keepInSight(box, box.children[touched]);
  $('lock-text').textContent = saleLocked() ? lockText() : '';
  show('lock-note', saleLocked());
  $('receipt-info').textContent = (sale.pendingCode ? 'din asteptare ' + sale.pendingCode : '') +
    (sale.orderNr ? ' comanda nr. ' + sale.orderNr : '');
  show('btn-void', saleLocked() && !sale.fiscal && !fiscalUnknown());
  show('btn-park', saleSettings.allowParking);
  $('btn-pay').disabled = sale.lines.length === 0;
  $('btn-clear').disabled = sale.lines.length === 0 || saleLocked();
}

function keepInSight(box, row) {
  var b = box.getBoundingClientRect(), r = row.getBoundingClientRect();
  if (r.bottom > b.bottom) box.scrollTop += r.bottom - b.bottom;
  else if (r.top < b.top) box.scrollTop -= b.top - r.top;
}

$('btn-clear').addEventListener('click', function () {
  if (!sale.lines.length || saleLocked()) return;
  ask('Stergeti toate produsele de pe bon?').then(function (yes) {
    if (!yes) return;
    sale = newSale();
    keepSale();
    say('msg', '');
    renderSale();
  });
});

// A sale whose fiscal receipt was not printed can be given up: the receipt
// left open on the printer is cancelled and the approved card payment
// voided on the terminal; either failing keeps the sale as it is.
$('btn-void').addEventListener('click', function () {
  if (busy || !saleLocked() || sale.fiscal) return;
  // A card payment of unknown outcome is settled first, on the terminal.
  if (sale.cardUnknown) return $('btn-pay').click();
  ask('Anulati vanzarea? Bonul deschis pe casa fiscala si plata cu cardul se anuleaza.').then(function (yes) {
      if (!yes) return;
      busy = true;
      voidSale().then(function () { busy = false; renderSale(); });
    });
});
function voidSale() {
  var step = Promise.resolve(true);
  if (sale.job && sale.job.state === 'blocked')
    step = post('/fiscal/queue', { action: 'cancel', id: sale.job.id }).then(function (r) {
      if (r.status === 200 && r.json.success) return true;
      say('msg', 'Bonul deschis nu a putut fi anulat: ' +
          fiscalProblem(r, 'casa de marcat nu a confirmat anularea.'), 'err');
      return false;
    });
  return step.then(function (ok) {
    if (!ok || !sale.cardTx) return ok;
    say('msg', 'Se anuleaza plata pe terminal...', 'info');
    return post('/coid', { amount: sale.cardTx.amount, rrn: sale.cardTx.rrn, authID: sale.cardTx.authID })
      .then(function (r) {
        if (r.status === 200 && r.json.success) return true;
        // The receipt is cancelled already: a later print starts anew.
        if (sale.job) { sale.job = null; sale.fiscalKey = uuid(); keepSale(); }
        say('msg', 'Plata cu cardul nu a putut fi anulata: ' + errorText(r), 'err');
        return false;
      });
  }).then(function (ok) {
    if (!ok) return;
    sale = newSale();
    keepSale();
    say('msg', 'Vanzarea a fost anulata.', 'ok');
  });
}

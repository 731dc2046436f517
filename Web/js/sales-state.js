// The till: its station, session and sale as this browser keeps them, and the
// small helpers every part of the page uses. Loaded first; the other files
// of the till (sales-requests.js, sales-render.js, sales-payment.js,
// sales-main.js) share its names.
'use strict';

var STATION_KEY = 'kv.station';
var SALE_KEY = 'kv.sale.current';
var WATCH_KEY = 'kv.sale.watch';
var SESSION_KEY = 'kv.sale.session';
var ROLES = { market: 'm-sale', restaurant: 'r-sale', delivery: 'd-sale', hotel: 'h-sale' };
var MODULE_NAMES = { market: 'Market', restaurant: 'Restaurant', delivery: 'Livrare', hotel: 'Hotel' };

function $(id) { return document.getElementById(id); }
function r2(x) { return Math.round((Number(x) + Number.EPSILON) * 100) / 100; }
function money(x) { return r2(x).toFixed(2); }
function qtyText(q) { return String(r2(q)); }
// A count with its noun as Romanian says it: "1 bon", "3 bonuri", "20 de bonuri".
function countOf(n, one, many) {
  n = Number(n) || 0;
  if (n === 1) return '1 ' + one;
  var de = n >= 20 && (n % 100 === 0 || n % 100 >= 20);
  return n + (de ? ' de ' : ' ') + many;
}
function show(el, on) { (typeof el === 'string' ? $(el) : el).classList.toggle('hidden', !on); }
function say(id, text, kind) {
  var el = $(id);
  el.textContent = text || '';
  el.className = 'msg' + (kind ? ' ' + kind : '');
  el.dataset.kind = kind || '';
}
function uuid() {
  if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
  var b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 15) | 64; b[8] = (b[8] & 63) | 128;
  var h = Array.prototype.map.call(b, function (x) { return (x + 256).toString(16).slice(1); }).join('');
  return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
}
function load(key, storage) {
  try { return JSON.parse((storage || localStorage).getItem(key) || 'null'); } catch (e) { return null; }
}
function save(key, value, storage) {
  if (value === null) (storage || localStorage).removeItem(key);
  else (storage || localStorage).setItem(key, JSON.stringify(value));
}
function fold(s) {
  return String(s || '').toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}
// Pictures come from this server only.
function pictureUrl(img, folder) {
  img = String(img || '').trim();
  if (!img || /[:\\]/.test(img) || img.indexOf('//') >= 0) return '';
  return img.charAt(0) === '/' ? img : '/uploads/' + folder + '/' + encodeURIComponent(img);
}
// Dark text on light colours, light text on dark ones.
function inkFor(color) {
  var m = /^#?([0-9a-f]{6})$/i.exec(String(color || '').trim());
  if (!m) return '';
  var n = parseInt(m[1], 16);
  var lum = 0.299 * (n >> 16) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255);
  return lum > 150 ? '#1d2733' : '#ffffff';
}
function paint(el, color) {
  var ink = inkFor(color);
  if (!ink) return;
  el.style.background = '#' + color.trim().replace(/^#/, '');
  el.style.color = ink;
}

// ---- state ----

var station = load(STATION_KEY) || null;
var session = load(SESSION_KEY, sessionStorage);
var catalog = { categories: [], subcategories: [], products: [], byId: {} };
var modes = { cash: null, card: null };
var view = { category: 0, subcategory: 0 };
var sale = load(SALE_KEY) || newSale();
var busy = false;

function newSale() {
  return { clientKey: uuid(), fiscalKey: '', lines: [], orderNr: 0, pendingCode: '', pay: null,
           cardTx: null, cardUnknown: null, job: null, fiscal: null };
}
function keepSale() { save(SALE_KEY, sale); }
function saleLocked() { return !!(sale.cardTx || sale.cardUnknown || sale.job || sale.fiscal); }
// Why the receipt cannot change: a payment running now, or what an
// earlier press left done (nothing runs then, and the note says so).
function lockText() {
  if (busy) return 'Plata este in curs - bonul nu mai poate fi modificat.';
  if (sale.fiscal) return 'Bonul fiscal s-a tiparit - apasati Incaseaza pentru a inregistra vanzarea.';
  if (sale.job) return 'Bonul fiscal nu s-a terminat - bonul nu mai poate fi modificat. Apasati Incaseaza pentru a continua.';
  if (sale.cardUnknown) return 'Plata cu cardul are rezultat neclar - bonul nu mai poate fi modificat. Apasati Incaseaza si spuneti ce arata terminalul.';
  return 'Plata cu cardul a fost aprobata - bonul nu mai poate fi modificat. Apasati Incaseaza pentru a finaliza vanzarea.';
}

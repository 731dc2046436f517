// The hub's pages call the service through this one routine, and every reply
// comes back in one shape:
//   status   the HTTP status; 0 when no answer came
//   json     the body read as a JSON object; {} when it is none
//   isJson   whether the body was a JSON object
//   text     the body as it came
//   offline  true when no answer came (the page gave up, or the network failed),
//            with the browser's reason in `reason`
'use strict';

var KvApi = (function () {
  function reply(status, text) {
    var parsed = null;
    try { parsed = JSON.parse(text); } catch (e) { parsed = null; }
    var isJson = parsed !== null && typeof parsed === 'object';
    return { status: status, json: isJson ? parsed : {}, isJson: isJson, text: text, offline: false, reason: '' };
  }

  // A caller of the service for one page. options.token() gives the sale
  // session's token to send ('' for none); options.unauthorized(path, reply)
  // hears of every 401, for the page to end its session.
  function client(options) {
    options = options || {};
    // body undefined sends no body; options of a call: waitMs (give up after
    // that long and take it as no answer) and cache (the fetch cache mode,
    // 'no-store' unless given: 'no-cache' keeps the reply and asks the server
    // whether it is still current).
    function request(method, path, body, call) {
      call = call || {};
      var headers = {};
      var token = options.token ? options.token() : '';
      if (token) headers['X-Sale-Token'] = token;
      if (body !== undefined) headers['Content-Type'] = 'application/json; charset=utf-8';
      var abort = call.waitMs && window.AbortController ? new AbortController() : null;
      if (abort) setTimeout(function () { abort.abort(); }, call.waitMs);
      return fetch(path, {
        method: method, headers: headers, cache: call.cache || 'no-store',
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: abort ? abort.signal : undefined
      }).then(function (r) {
        return r.text().then(function (text) {
          var answer = reply(r.status, text);
          if (r.status === 401 && options.unauthorized) options.unauthorized(path, answer);
          return answer;
        });
      }, function (e) {
        return { status: 0, json: {}, isJson: false, text: '', offline: true, reason: (e && e.message) || '' };
      });
    }
    return { request: request };
  }

  return { client: client };
})();

// The shell's core interface script, installed at document start into the
// app-scheme top frame of every window. Called with the window's boot record
// {label, token}; the token proves to the native side that a message comes
// from this frame and not from anything the page might embed.
(function (boot) {
  "use strict";
  if (window.__ORVEL_SHELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvel;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = boot.token;

  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function fromBase64(text) {
    var s = atob(text);
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }
  function encode(args) {
    if (args instanceof ArrayBuffer) return { bytes: toBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { json: JSON.stringify(args === undefined ? {} : args) };
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var message;
      try {
        message = { token: token, cmd: String(cmd), payload: encode(args) };
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      post(message).then(
        function (reply) {
          var r;
          try {
            r = JSON.parse(reply);
          } catch (e) {
            reject("Malformed reply from the native side");
            return;
          }
          if (r.ok) resolve(r.bytes !== undefined ? fromBase64(r.bytes) : r.value);
          else reject(r.error);
        },
        function (e) {
          reject(String(e && e.message ? e.message : e));
        }
      );
    });
  }

  var listeners = {};
  var nextId = 1;

  function listen(event, handler, options) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    var id = nextId++;
    var name = String(event);
    var target = options && options.target ? String(options.target) : null;
    listeners[id] = handler;
    return invoke("plugin:event|listen", { event: name, target: target, handler: id }).then(
      function () {
        return function unlisten() {
          if (!listeners[id]) return;
          delete listeners[id];
          invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(function () {});
        };
      },
      function (e) {
        delete listeners[id];
        throw e;
      }
    );
  }

  // The native side delivers an event to the listeners it names.
  function deliver(ids, message) {
    for (var i = 0; i < ids.length; i++) {
      var handler = listeners[ids[i]];
      if (!handler) continue;
      try {
        handler(message);
      } catch (e) {
        console.error("event handler failed:", e);
      }
    }
  }

  var shell = {
    windowLabel: boot.label,
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload }).then(
        function () {}
      );
    },
    emitTo: function (label, event, payload) {
      return invoke("plugin:event|emit_to", {
        target: String(label),
        event: String(event),
        payload: payload === undefined ? null : payload,
      }).then(function () {});
    },
    plugins: {},
  };
  Object.defineProperty(window, "__ORVEL_SHELL__", { value: Object.freeze(shell) });
  Object.defineProperty(window, "__ORVEL_SHELL_DELIVER__", { value: deliver });
})

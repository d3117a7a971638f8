// The objects the shell defines in every page before the page's own scripts run. The shell embeds this
// file and evaluates `<this text>(config);` at document start, with config = {"label": <window label>,
// "platform": "linux", "osType": "linux"}. Tests evaluate it the same way with a mocked transport.
//
// Transport: window.webkit.messageHandlers.shellkit.postMessage(text) where text is the JSON call
//   {"cmd": <command name>, "args": <argument object>}
// The native handler replies (the returned promise resolves) with the JSON text
//   {"ok": true, "value": <answer>}   or   {"ok": false, "error": <error value, as a rule a text>}
// A rejected postMessage promise counts as an error whose value is the rejection's message text.
// Events: the native side evaluates
//   window.__SHELLKIT_INTERNALS__.deliverEvent({"event": <name>, "payload": <value>}, [<event id>, ...])
// with the ids of the page's listeners whose target matches; each listener's handler then runs with
// {event, payload, id}.
(function (config) {
  "use strict";
  var callbacks = new Map();
  var nextCallbackId = 1;
  // event name -> Map(event id -> handler callback id), filled when a listen call is answered.
  var listeners = new Map();

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      return fn(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    var fn = callbacks.get(id);
    if (!fn) {
      console.warn("[shellkit] callback " + id + " not found");
      return;
    }
    fn(value);
  }

  function transport() {
    var w = window;
    return w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.shellkit;
  }

  // Calls made before the transport exists wait for it, in order.
  var waiting = [];
  function flushWaiting() {
    if (!transport()) {
      setTimeout(flushWaiting, 10);
      return;
    }
    var queued = waiting;
    waiting = [];
    queued.forEach(function (send) {
      send();
    });
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var ok = transformCallback(function (value) {
        unregisterCallback(err);
        resolve(value);
      }, true);
      var err = transformCallback(function (value) {
        unregisterCallback(ok);
        reject(value);
      }, true);
      var send = function () {
        var text;
        try {
          text = JSON.stringify({ cmd: cmd, args: args, options: options === undefined ? null : options });
        } catch (e) {
          runCallback(err, String(e && e.message ? e.message : e));
          return;
        }
        transport()
          .postMessage(text)
          .then(
            function (reply) {
              var answer;
              try {
                answer = typeof reply === "string" ? JSON.parse(reply) : reply;
              } catch (e) {
                runCallback(err, "invalid reply: " + String(e && e.message ? e.message : e));
                return;
              }
              if (answer && answer.ok === true) {
                if (cmd === "shellkit:event.listen" && args && typeof args.event === "string") {
                  if (!listeners.has(args.event)) listeners.set(args.event, new Map());
                  listeners.get(args.event).set(answer.value, args.handler);
                }
                runCallback(ok, answer.value === undefined ? null : answer.value);
              } else {
                runCallback(err, answer ? answer.error : null);
              }
            },
            function (e) {
              runCallback(err, e && e.message !== undefined ? e.message : e);
            },
          );
      };
      if (transport() && waiting.length === 0) {
        send();
      } else {
        waiting.push(send);
        if (waiting.length === 1) setTimeout(flushWaiting, 0);
      }
    });
  }

  function deliverEvent(record, ids) {
    var byId = listeners.get(record.event);
    (ids || []).forEach(function (eventId) {
      var handler = byId && byId.get(eventId);
      if (handler === undefined || !callbacks.has(handler)) {
        console.warn("[shellkit] no listener " + eventId + " for event " + record.event);
        return;
      }
      runCallback(handler, { event: record.event, payload: record.payload, id: eventId });
    });
  }

  function unregisterListener(event, eventId) {
    var byId = listeners.get(event);
    if (!byId) return;
    var handler = byId.get(eventId);
    byId.delete(eventId);
    if (handler !== undefined) unregisterCallback(handler);
  }

  function convertFileSrc(filePath, protocol) {
    return (protocol || "asset") + "://localhost/" + encodeURIComponent(filePath);
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  }

  define("__SHELLKIT_INTERNALS__", {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    deliverEvent: deliverEvent,
    convertFileSrc: convertFileSrc,
    label: String(config.label),
  });
  define("__SHELLKIT_EVENT_PLUGIN_INTERNALS__", { unregisterListener: unregisterListener });
  define("__SHELLKIT_OS_PLUGIN_INTERNALS__", { platform: String(config.platform), osType: String(config.osType) });
})

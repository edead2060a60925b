// Deep-link plug-in interface: the "orvel" URLs the program was opened with.
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.deepLink = {
    getCurrent: function () { return shell.invoke("plugin:deep-link|get_current", {}); },
    onOpenUrl: function (handler) {
      return shell.listen("deep-link://new-url", function (e) { handler(e.payload); });
    },
  };
})();

// URL opener plug-in interface (mailto:, tel:, http: and https: only).
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.opener = {
    openUrl: function (url) { return shell.invoke("plugin:opener|open_url", { url: String(url) }); },
  };
})();

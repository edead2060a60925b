// Updater plug-in interface.
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.updater = {
    check: function () { return shell.invoke("plugin:updater|check", {}); },
    downloadAndInstall: function () { return shell.invoke("plugin:updater|download_and_install", {}); },
  };
})();

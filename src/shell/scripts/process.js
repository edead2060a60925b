// Process launcher plug-in interface: only "open", with the opener's rules.
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.shell = {
    open: function (path) { return shell.invoke("plugin:shell|open", { path: String(path) }); },
  };
})();

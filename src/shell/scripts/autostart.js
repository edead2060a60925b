// Login autostart plug-in interface.
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.autostart = {
    enable: function () { return shell.invoke("plugin:autostart|enable", {}); },
    disable: function () { return shell.invoke("plugin:autostart|disable", {}); },
    isEnabled: function () { return shell.invoke("plugin:autostart|is_enabled", {}); },
  };
})();

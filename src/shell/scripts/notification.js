// Desktop notification plug-in interface.
(function () {
  var shell = window.__ORVEL_SHELL__;
  if (!shell) return;
  shell.plugins.notification = {
    isPermissionGranted: function () { return shell.invoke("plugin:notification|is_permission_granted", {}); },
    requestPermission: function () { return shell.invoke("plugin:notification|request_permission", {}); },
    notify: function (options) {
      var o = typeof options === "string" ? { title: options } : options || {};
      return shell.invoke("plugin:notification|notify", { title: o.title || "", body: o.body || null });
    },
  };
})();

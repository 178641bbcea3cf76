#pragma once
/// Where GSettings keeps the settings of the GTK parts the window uses (the
/// file chooser's size, sort and last folder). Without a session bus, the
/// desktop's dconf backend tries to start one through dbus-launch on every
/// write and warns each time; the process then keeps those settings in memory.

namespace shell {

/// Whether a session bus can be reached the way GLib looks for one: a
/// non-blank `bus_address` (DBUS_SESSION_BUS_ADDRESS), else a socket named
/// "bus" in `runtime_dir` (XDG_RUNTIME_DIR when it names a full path). Either
/// may be null.
bool session_bus_reachable(const char* bus_address, const char* runtime_dir);

/// Before GTK starts: sets GSETTINGS_BACKEND to "memory" for this process when
/// no session bus can be reached and the variable is not set already.
void choose_settings_backend();

}  // namespace shell

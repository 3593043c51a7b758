// Reconnector: the user's choice "Reconnect automatically" (off by default),
// kept in kv17.conf as [reconnect] automatic=true, so an administrator can
// preset it. It is read with QSettings and written by SettingsFile, which
// changes that one line and keeps the rest of the file (the names with their
// quotes, comments). The wait for the device itself is the engine's
// (PortSession); Form1 hands it this choice at start and whenever the user
// changes it.
#pragma once

namespace Reconnector {

bool isEnabled();
// Saves the choice; false, with a line on standard error, when the user's
// file cannot be written (the choice still holds for this run).
bool setEnabled(bool enabled);

} // namespace Reconnector

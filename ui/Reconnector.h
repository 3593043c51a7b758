// Reconnector: the user's choice "Reconnect automatically" (off by default),
// kept with QSettings (organisation and application "kv17", key
// reconnect/automatic, a bool), so an administrator can preset it. The wait
// for the device itself is the engine's (PortSession); Form1 hands it this
// choice at start and whenever the user changes it.
#pragma once

namespace Reconnector {

bool isEnabled();
void setEnabled(bool enabled);

} // namespace Reconnector

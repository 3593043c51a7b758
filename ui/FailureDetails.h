// FailureDetails: the text beneath "COM Interface Error" that says what went
// wrong, built from the link library's own reason. Used by Form1.
#pragma once

#include <QString>

namespace FailureDetails {

// A port that did not open. reason: the library's, which names the port, the
// device, what the system said and a hint; device: the port's device as
// mapped, for a reason that does not name it.
QString openFailed(int port, const QString &device, const QString &reason);

// A link lost while connected. reason: the library's, which names the port
// and the device that was open; device: the port's device as mapped, for a
// reason that does not. reconnecting: whether kv17 will
// connect again by itself once the device is back.
QString linkLost(int port, const QString &device, const QString &reason, bool reconnecting);

} // namespace FailureDetails

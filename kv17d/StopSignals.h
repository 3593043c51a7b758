// StopSignals: turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the
// program's thread, so that systemd's stop, Ctrl+C or a closed terminal end
// kv17d the clean way: status offline, broker disconnected, port closed. The
// signals come through the engine's SignalSocket; the rest happens in the
// event loop.
#pragma once

#include <QObject>

namespace kv17d {

class StopSignals final : public QObject
{
    Q_OBJECT

  public:
    explicit StopSignals(QObject *parent = nullptr);

  signals:
    void received();
};

} // namespace kv17d

// StopSignals: turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the
// program's thread, so that systemd's stop, Ctrl+C or a closed terminal end
// kv17d the clean way: status offline, broker disconnected, port closed. The
// handler only writes one byte to a socket pair; the rest happens in the
// event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kv17d {

class StopSignals final : public QObject
{
    Q_OBJECT

  public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

  signals:
    void received();

  private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kv17d

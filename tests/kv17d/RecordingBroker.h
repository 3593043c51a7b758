// RecordingBroker: a BrokerConnection that keeps what is published, for the
// publisher's tests. Connected or not as the test says; with takes = false it
// refuses messages as a connection does whose loss the program has not yet
// been told.
#pragma once

#include <BrokerConnection.h>

#include <QByteArray>
#include <QList>
#include <QString>

struct PublishedMessage
{
    QString topic;
    QByteArray payload;
    bool retain = false;
};

class RecordingBroker final : public kv17d::BrokerConnection
{
  public:
    bool isConnected() const override { return connected; }
    bool publish(const std::string &topic, const QByteArray &payload, bool retain) override
    {
        if (takes)
            messages.append({QString::fromStdString(topic), payload, retain});
        return takes;
    }
    void subscribe(const std::string &topic) override
    {
        subscriptions.append(QString::fromStdString(topic));
    }

    QList<PublishedMessage> on(const QString &topic) const
    {
        QList<PublishedMessage> found;
        for (const PublishedMessage &message : messages)
            if (message.topic == topic)
                found.append(message);
        return found;
    }
    qsizetype countUnder(const QString &prefix) const
    {
        qsizetype count = 0;
        for (const PublishedMessage &message : messages)
            count += message.topic.startsWith(prefix) ? 1 : 0;
        return count;
    }

    bool connected = false;
    bool takes = true;
    QList<PublishedMessage> messages;
    QStringList subscriptions;
};

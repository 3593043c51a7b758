// Local times of older history by the rules of their own year: New York's
// summer time began on the first Sunday of April and ended on the last Sunday
// of October until 2006, and runs from the second Sunday of March to the
// first Sunday of November since 2007. Run with TZ=America/New_York, on Linux
// (the zone database) and on Windows under Wine (Windows's zone, whose rules
// for each year the offset must look up rather than take this year's).
#include <LocalZone.h>

#include <QDateTime>
#include <QTest>

using namespace kv17;

class ZoneYearsTest : public QObject
{
    Q_OBJECT

  private slots:
    void offsetsByTheirYearsRules_data()
    {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<int>("minutes");
        QTest::newRow("20 March 2006, winter time then") << "2006-03-20T12:00:00Z" << -300;
        QTest::newRow("30 October 2006, winter time again") << "2006-10-30T12:00:00Z" << -300;
        QTest::newRow("1 July 2006, summer time") << "2006-07-01T12:00:00Z" << -240;
        QTest::newRow("20 March 2026, summer time now") << "2026-03-20T12:00:00Z" << -240;
        QTest::newRow("30 October 2026, summer time now") << "2026-10-30T12:00:00Z" << -240;
        QTest::newRow("1 January 2026, winter time") << "2026-01-01T12:00:00Z" << -300;
    }

    void offsetsByTheirYearsRules()
    {
        QFETCH(QString, utc);
        QFETCH(int, minutes);
        const QDateTime time = QDateTime::fromString(utc, Qt::ISODate);
        QVERIFY(time.isValid());
        QCOMPARE(LocalZone::offsetMs(time.toMSecsSinceEpoch()) / 60'000, int64_t{minutes});
    }
};

QTEST_GUILESS_MAIN(ZoneYearsTest)
#include "tst_zone_years.moc"

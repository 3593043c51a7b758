// The full read's decision as one table: what was sent and heard, with the
// times, and what the read makes of it: which groups are known, the state of
// every input, and what it does next. No link and no clock.
#include <FullReadDecision.h>

#include <QTest>

#include <cmath>

using kv17::FullReadDecision;
using kv17::GroupVerdict;
using kv17::InputValue;

namespace {

// "q0@0 13@2.5 45@3": the query of group 0 sent at 0 ms, the bytes 0x13 and
// 0x45 heard at 2.5 ms and 3 ms.
kv17::FullReadLog parseLog(const QString &pattern)
{
    // Each token is a byte or a query, an '@', then a time in ms. The time is scaled by 1000 into
    // ReadTime ticks, so 2.5 ms becomes 2500, and shownStep divides by the same 1000.
    kv17::FullReadLog log;
    for (const QString &token : pattern.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = token.split('@');
        // std::lround rounds rather than truncates, so a time like 0.05 ms, which is not exact in
        // binary, still lands on 50 ticks.
        const auto at = kv17::ReadTime(std::lround(parts.at(1).toDouble() * 1000));
        // A token starting with q is a query with a decimal group number. Every other token is a
        // heard byte read as hex, so '13' means 0x13.
        if (parts.at(0).startsWith('q'))
            log.sent(parts.at(0).mid(1).toInt(), at);
        else
            log.heard(parts.at(0).toInt(nullptr, 16), at);
    }
    return log;
}

// "13 00 ?? 3F i4=0 i29=?": each group's reply byte (?? for an unknown
// group), then single inputs that differ from it. One character an input:
// 1 on, 0 off, ? unknown.
QString expectedInputs(const QString &text)
{
    QString states(kv17::kInputCount, '?');
    const QStringList parts = text.split(' ', Qt::SkipEmptyParts);
    // The first four tokens are the group bytes in query order. kInputQueries gives each group's
    // first input and bit count, and bit n of the reply sets input firstInput + n; for example,
    // 0x13 for group 0 writes '1' at its bits 0, 1 and 4.
    for (int group = 0; group < 4; ++group) {
        if (parts.at(group) == "??")
            continue;
        const int reply = parts.at(group).toInt(nullptr, 16);
        const kv17::InputQuery &query = kv17::kInputQueries[static_cast<size_t>(group)];
        for (int bit = 0; bit < query.bitCount; ++bit)
            states[query.firstInput + bit] = ((reply >> bit) & 1) != 0 ? '1' : '0';
    }
    // Tokens after the fourth, such as i4=0, override one input. mid(1) drops the i, the number
    // before '=' is the index, and the first character after it is copied as the state. They run
    // last, so they win over the group byte.
    for (const QString &override : parts.mid(4)) {
        const QStringList inputAndState = override.mid(1).split('=');
        states[inputAndState.at(0).toInt()] = inputAndState.at(1).at(0);
    }
    return states;
}

// Uses the same 1, 0, ? alphabet as expectedInputs, one character per entry of values, so the two
// strings compare directly.
QString shownInputs(const FullReadDecision &decision)
{
    QString states;
    for (const InputValue value : decision.values)
        states += value == InputValue::Unknown ? '?' : value == InputValue::On ? '1' : '0';
    return states;
}

QString shownGroups(const FullReadDecision &decision)
{
    QString groups;
    for (const GroupVerdict verdict : decision.groups)
        groups += verdict == GroupVerdict::Known     ? 'K'
                  : verdict == GroupVerdict::Unknown ? 'U'
                                                     : 'o';
    return groups;
}

QString shownStep(const FullReadDecision &decision)
{
    // Wait prints the deadline until, an absolute time turned back into ms, not a duration: with
    // q0@0 and nothing heard by 1 ms, it prints wait 250.
    switch (decision.step) {
    case FullReadDecision::Step::Query:
        return QStringLiteral("query %1").arg(decision.group);
    case FullReadDecision::Step::Wait:
        return QStringLiteral("wait %1").arg(static_cast<double>(decision.until.count()) / 1000.0);
    case FullReadDecision::Step::Done:
        break;
    }
    // Done leaves the switch; cut marks a read that ended early, as on a line that never falls
    // quiet.
    return decision.cut ? QStringLiteral("done, cut") : QStringLiteral("done");
}

// The other three groups asked from `from` on, each answering 0x00 in 2.5 ms,
// each query once the reply before has settled: done at from + 16.5 ms.
QString rest(double from)
{
    // Each reply comes 2.5 ms after its query, and the next query comes 3 ms after that reply, the
    // settling time the row at 5.5 shows. Three groups therefore take 16.5 ms: rest(5.5), after a
    // reply at 2.5, ends at 22.
    return QStringLiteral(" q1@%1 00@%2 q2@%3 00@%4 q3@%5 00@%6")
        .arg(from)
        .arg(from + 2.5)
        .arg(from + 5.5)
        .arg(from + 8)
        .arg(from + 11)
        .arg(from + 13.5);
}

} // namespace

class TestFullReadDecision : public QObject
{
    Q_OBJECT

  private slots:
    void verdicts_data();
    void verdicts();
};

void TestFullReadDecision::verdicts_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("now"); // ms
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("groups"); // K known, U unknown, o still open
    QTest::addColumn<QString>("inputs");

    QTest::newRow("nothing sent yet: the first query") << "" << 0.0 << "query 0"
                                                       << "oooo"
                                                       << "?? ?? ?? ??";
    QTest::newRow("a prompt module, replies that cannot be reports")
        << "q0@0 13@2.5" + rest(5.5) << 22.0 << "done"
        << "KKKK"
        << "13 00 00 00";
    QTest::newRow("waiting for a reply") << "q0@0" << 1.0 << "wait 250"
                                         << "oooo"
                                         << "?? ?? ?? ??";
    QTest::newRow("a certain reply settles for three character times")
        << "q0@0 FF@2.5" << 2.5 << "wait 5.5"
        << "oooo"
        << "?? ?? ?? ??";
    QTest::newRow("a certain reply settled: the next query") << "q0@0 FF@2.5" << 5.5 << "query 1"
                                                             << "Kooo"
                                                             << "FF ?? ?? ??";
    // Every byte heard pushes the wait on: the last 0x00, at 4 ms, gives 254.
    QTest::newRow("a line that keeps sending bytes that cannot be reports")
        << "q0@0 00@1 00@2 00@3 00@4" << 5.0 << "wait 254"
        << "oooo"
        << "?? ?? ?? ??";

    // A report-like reply is confirmed only by a second read after a quiet line.
    QTest::newRow("a report-like reply waits for a quiet line")
        << "q0@0 85@2.5" << 100.0 << "wait 252.5"
        << "oooo"
        << "?? ?? ?? ??";
    // At 253 the 0x85 from 2.5 is 250.5 ms old, past the 252.5 deadline of the row above, so group
    // 0 is asked again.
    QTest::newRow("a report-like reply, the line quiet: read again")
        << "q0@0 85@2.5" << 253.0 << "query 0"
        << "oooo"
        << "?? ?? ?? ??";
    // The second query at 253 hears 0x85 again, so group 0 is known; the other groups run from 506
    // and are done at 522.5.
    QTest::newRow("a report-like reply read twice alike: known")
        << "q0@0 85@2.5 q0@253 85@255.5" + rest(506) << 522.5 << "done"
        << "KKKK"
        << "85 00 00 00";
    // 0x85 at 5 ms fills the reply slot but could be a report. The re-read at 256 gets 0x13, which
    // cannot be a report, and that is what group 0 shows.
    QTest::newRow("a lost reply whose slot a report fills: the re-read shows the truth")
        << "q0@0 85@5 q0@256 13@258.5" + rest(261.5) << 278.0 << "done"
        << "KKKK"
        << "13 00 00 00";
    // 0x85 and then 0x86 confirm nothing, so at 506, 250 ms after 255.5, group 0 is queried a
    // third time.
    QTest::newRow("two report-like reads that differ: read a third time")
        << "q0@0 85@2.5 q0@253 86@255.5" << 506.0 << "query 0"
        << "oooo"
        << "?? ?? ?? ??";
    // The 0x45 at 253 reports input 4, which belongs to group 0, and it falls between the two 0x85
    // reads, so their likeness confirms nothing. After the third query group 0 is Unknown and
    // group 1 is next.
    QTest::newRow("a report for the group between two reads alike: no confirmation")
        << "q0@0 85@1.5 q0@252 45@253 q0@504 85@505.5" << 756.0 << "query 1"
        << "Uooo"
        << "?? ?? ?? ??";
    // Reads two and three agree on 0x86, which is enough even after a first read that differed.
    QTest::newRow("three report-like reads, the last two alike: known")
        << "q0@0 85@2.5 q0@253 86@255.5 q0@506 86@508.5" + rest(759) << 775.5 << "done"
        << "KKKK"
        << "86 00 00 00";
    // Three queries are the most group 0 gets here. 0x85, 0x86 and 0x87 never agree, so it is
    // Unknown and group 1 is next.
    QTest::newRow("no tries left: unknown, the others read")
        << "q0@0 85@2.5 q0@253 86@255.5 q0@506 87@508.5" << 759.0 << "query 1"
        << "Uooo"
        << "?? ?? ?? ??";

    // A report racing the query: the reply that cannot be a report is the reply.
    QTest::newRow("a report taken twice for a reply: the certain reply wins")
        << "q0@0 85@1.5 13@11.5 q1@15 00@17.5 45@20 q2@23 00@25.5 q3@29 00@31.5" << 34.5 << "done"
        << "KKKK"
        << "13 00 00 00 i4=0";
    // 0x13 has bit 4 set, so input 4 is on although the 0x45 at 1 ms reported it off: a report
    // heard before the reply is older than the reply.
    QTest::newRow("a report before the reply is older than the reply")
        << "q0@0 45@1 13@2.5" + rest(5.5) << 22.0 << "done"
        << "KKKK"
        << "13 00 00 00";
    // Here the 0x45 comes after the reply, so it turns input 4 off.
    QTest::newRow("a report after the reply is newer")
        << "q0@0 13@2.5 45@3" + rest(6) << 22.5 << "done"
        << "KKKK"
        << "13 00 00 00 i4=0";
    // 0x9E reports input 29, which lies outside group 0, so it stays a report. Group 3 never
    // answers and is Unknown, yet input 29 shows on.
    QTest::newRow("a report of another group beside a reply is a report")
        << "q0@0 9E@1 13@2.5 q1@5.5 00@8 q2@11 00@13.5 q3@16.5" << 270.0 << "done"
        << "KKKU"
        << "13 00 00 ?? i29=1";
    // 0x13 and 0x27 both cannot be reports, so neither is taken. At 253, exactly 250 ms after the
    // 27 at 3, group 0 is asked again, which shows that reaching the deadline is enough.
    QTest::newRow("two replies that cannot be reports: read again")
        << "q0@0 13@2.5 27@3" << 253.0 << "query 0"
        << "oooo"
        << "?? ?? ?? ??";

    // A module that answers faster than a wire allows.
    QTest::newRow("replies at once that cannot be reports are replies")
        << "q0@0 00@0.05 q1@3.05 00@3.1 q2@6.1 00@6.15 q3@9.15 3F@9.2" << 12.2 << "done"
        << "KKKK"
        << "00 00 00 3F";
    // The second query goes out 250.05 ms after the first 0x85, so the line had been quiet and the
    // matching 0x85 confirms it.
    QTest::newRow("a report-like reply at once, confirmed by the second read")
        << "q0@0 85@0.05 q0@250.1 85@250.15 q1@500.2 00@500.25 q2@503.25 00@503.3 "
           "q3@506.3 3F@506.35"
        << 509.35 << "done"
        << "KKKK"
        << "85 00 00 3F";
    // q1 went out 0.05 ms after the second 0x85, before the line fell quiet, so nothing is
    // settled. The wait runs to 500.25, 250 ms after the last byte.
    QTest::newRow("a query sent before a report-like reply's line fell quiet proves nothing")
        << "q0@0 85@0.05 q0@250.1 85@250.15 q1@250.2 00@250.25" << 250.3 << "wait 500.25"
        << "oooo"
        << "?? ?? ?? ??";

    // Silent and slow modules: nothing late is ever taken.
    QTest::newRow("a silent group: unknown, not asked again")
        << "q0@0" + rest(250) << 266.5 << "done"
        << "UKKK"
        << "?? 00 00 00";
    // 0xA5 at 130 ms is too late for a reply and cannot be a report, so it is dropped. Group 0
    // stays Unknown and group 1 is asked at 380, 250 ms after that byte.
    QTest::newRow("a late reply after a silent group is dropped")
        << "q0@0 A5@130" + rest(380) << 396.5 << "done"
        << "UKKK"
        << "?? 00 00 00";
    // Every reply lands 130 ms after its query, so none is taken; each next query waits until 250
    // ms past that byte, and all four groups end Unknown.
    QTest::newRow("a slow module: every reply late")
        << "q0@0 C3@130 q1@380 0F@510 q2@760 0F@890 q3@1140 2D@1270" << 1520.0 << "done"
        << "UUUU"
        << "?? ?? ?? ??";
    // 0x5A could be a report, so unlike 0xA5 it does not make the read give group 0 up: the group
    // is queried again at 380.
    QTest::newRow("a late report-like reply: read again") << "q0@0 5A@130" << 380.0 << "query 0"
                                                          << "oooo"
                                                          << "?? ?? ?? ??";
    // Group 0 is settled by its 0x00. The late 0x5A after group 1's query sends group 1 back for
    // another query at 380.5.
    QTest::newRow("a late report-like reply makes the input it names unknown")
        << "q0@0 00@2.5 q1@5.5 5A@130" << 380.5 << "query 1"
        << "Kooo"
        << "00 ?? ?? ?? i25=?";

    // What waits on the line before the first query.
    QTest::newRow("a report waiting before the first query is a report, the reply newer")
        << "85@0 q0@0.5 00@3" + rest(6) << 22.5 << "done"
        << "KKKK"
        << "00 00 00 00";
    // 0x9E heard before any query reports input 29 on, and that stands even though group 3 never
    // answers.
    QTest::newRow("a report waiting for a group that does not answer stays known")
        << "9E@0 q0@0.5 00@3 q1@6 00@8.5 q2@11.5 00@14 q3@17" << 270.0 << "done"
        << "KKKU"
        << "00 00 00 ?? i29=1";
    // A stray byte already on the line holds back even the first query until 250 ms after it.
    QTest::newRow("a stale reply waiting: the first query waits for a quiet line")
        << "C3@0" << 1.0 << "wait 250"
        << "oooo"
        << "?? ?? ?? ??";
    // The query at 1 ms went out only 1 ms after the C3, so the 0x13 proves nothing. At 260, past
    // 253.5, group 0 is asked again.
    QTest::newRow("a query sent while a reply was outstanding proves nothing")
        << "C3@0 q0@1 13@3.5" << 260.0 << "query 0"
        << "oooo"
        << "?? ?? ?? ??";

    // A bouncing input.
    QTest::newRow("reports around a certain reply: the last one counts")
        << "q0@0 85@1 45@2 13@2.5 85@3 45@3.5" + rest(6.5) << 23.0 << "done"
        << "KKKK"
        << "13 00 00 00 i4=0";
    // The 0x45 at 2 undoes the 0x85 at 1 inside group 0's window, so no reply is taken and group 0
    // is queried again once the line is quiet.
    QTest::newRow("reports of a bouncing input in a report-like group's window: read again")
        << "q0@0 85@1 45@2" << 253.0 << "query 0"
        << "oooo"
        << "?? ?? ?? ??";
    // Bytes every 100 ms never leave 250 quiet ms, so at 1000 ms the read stops with cut set and
    // every group Unknown.
    QTest::newRow("a line that never falls quiet ends the read")
        << "q0@0 85@100 45@200 85@300 45@400 85@500 45@600 85@700 45@800 85@900 45@1000" << 1000.0
        << "done, cut"
        << "UUUU"
        << "?? ?? ?? ??";
    // Group 1's first 0x85 names input 4 of group 0, which had read off, so input 4 falls back to
    // ? and group 0 reopens. Group 0 is queried at 764, past 513 + 250, while group 1 is known
    // from its two 0x86 reads.
    QTest::newRow("an unconfirmed report-like byte naming a known group's input: read it again")
        << "q0@0 00@2.5 q1@5.5 85@7.5 q1@258 86@260 q1@511 86@513" << 764.0 << "query 0"
        << "oKoo"
        << "00 86 ?? ?? i4=?";
    // The re-read gives 0x00 again, so input 4 is off once more, and the read finishes at 780.5, 3
    // ms after the last reply.
    QTest::newRow("... which its re-read makes known again")
        << "q0@0 00@2.5 q1@5.5 85@7.5 q1@258 86@260 q1@511 86@513 q0@764 00@766.5 q2@769.5 "
           "00@772 q3@775 00@777.5"
        << 780.5 << "done"
        << "KKKK"
        << "00 86 00 00";
}

void TestFullReadDecision::verdicts()
{
    QFETCH(QString, pattern);
    QFETCH(double, now);
    QFETCH(QString, step);
    QFETCH(QString, groups);
    QFETCH(QString, inputs);

    // now goes through the same scaling as the log times, so the two share one scale.
    const FullReadDecision decision =
        kv17::decideFullRead(parseLog(pattern), kv17::ReadTime(std::lround(now * 1000)));
    QCOMPARE(shownStep(decision), step);
    QCOMPARE(shownGroups(decision), groups);
    QCOMPARE(shownInputs(decision), expectedInputs(inputs));
}

QTEST_GUILESS_MAIN(TestFullReadDecision)
#include "tst_full_read_decision.moc"

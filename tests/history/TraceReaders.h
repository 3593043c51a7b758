// What the outside tools make of a recorded file: sigrok-cli's channels and
// samples of a VCD (as PulseView reads it), GTKWave's reading of it (vcd2fst, then fst2vcd
// back to text), and Python's csv module's rows of a CSV.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kv17::testing {

struct ToolResult
{
    bool ok = false;
    QString output;
    QString problem;
};

inline ToolResult runTool(const QString &program, const QStringList &arguments)
{
    ToolResult result;
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        result.problem = program + " is not installed";
        return result;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        result.problem = program + " did not finish";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok)
        result.problem = program + " failed: " + errors;
    return result;
}

// What sigrok-cli (PulseView's reader) makes of a VCD: its channels in the
// order it shows them, and each channel's samples, one character ('0' or
// '1') a millisecond from 0 up to (not including) the file's last time.
struct SigrokRead
{
    QStringList channels;
    QMap<QString, QString> samples;
};

inline SigrokRead sigrokSamples(const QString &vcd, QString *problem)
{
    const ToolResult result = runTool("sigrok-cli", {"-I", "vcd", "-i", vcd, "-O", "csv"});
    SigrokRead read;
    if (!result.ok) {
        *problem = result.problem;
        return read;
    }
    // "; Channels (31/31): link, in1, ...", then a row of values a sample.
    const QString heading = "; Channels (";
    QList<QString *> columns;
    for (const QString &line : result.output.split('\n')) {
        if (line.startsWith(heading)) {
            read.channels = line.mid(line.indexOf(QLatin1String("): ")) + 3).split(", ");
            for (const QString &channel : read.channels)
                columns << &read.samples[channel];
            continue;
        }
        if (line.isEmpty() || line.startsWith(';') || line.startsWith("META") ||
            line.startsWith("logic"))
            continue;
        const QStringList values = line.split(',');
        if (values.size() != columns.size()) {
            *problem = "sigrok-cli gave a row of " + QString::number(values.size()) +
                       " values for " + QString::number(columns.size()) + " channels: " + line;
            return {};
        }
        for (qsizetype column = 0; column < values.size(); ++column)
            *columns[column] += values[column];
    }
    return read;
}

// A VCD's value changes as a reader sees them: the samples of each wire from
// 0 to the last time (included), '0', '1' or 'x'.
inline QMap<QString, QString> vcdSamples(const QString &text, QString *problem)
{
    QMap<QString, QString> nameOf;
    QMap<QString, QList<QPair<qint64, QChar>>> changes;
    qint64 time = 0;
    bool definitions = true;
    for (QString line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (definitions) {
            const QStringList words = line.split(' ', Qt::SkipEmptyParts);
            if (words.size() >= 5 && words[0] == "$var")
                nameOf[words[3]] = words[4];
            if (line.startsWith("$enddefinitions"))
                definitions = false;
            continue;
        }
        if (line.startsWith('#')) {
            const qint64 next = line.mid(1).toLongLong();
            if (next < time) {
                *problem = QStringLiteral("time goes back: #%1 after #%2").arg(next).arg(time);
                return {};
            }
            time = next;
        } else if (line.startsWith('$')) {
            continue;
        } else {
            const QString id = line.mid(1);
            if (!nameOf.contains(id)) {
                *problem = "unknown wire in " + line;
                return {};
            }
            changes[nameOf[id]].append({time, line[0].toLower()});
        }
    }
    QMap<QString, QString> samples;
    for (auto wire = nameOf.cbegin(); wire != nameOf.cend(); ++wire) {
        const QList<QPair<qint64, QChar>> list = changes.value(wire.value());
        QString bits(time + 1, 'x');
        QChar value = 'x';
        qsizetype next = 0;
        for (qint64 t = 0; t <= time; ++t) {
            while (next < list.size() && list[next].first <= t)
                value = list[next++].second;
            bits[t] = value;
        }
        samples[wire.value()] = bits;
    }
    return samples;
}

// GTKWave's tools read the file: vcd2fst converts it, fst2vcd writes it back.
inline QMap<QString, QString> gtkwaveSamples(const QString &vcd, const QString &folder,
                                             QString *problem)
{
    const QString fst = folder + "/check.fst";
    const ToolResult converted = runTool("vcd2fst", {vcd, fst});
    if (!converted.ok) {
        *problem = converted.problem;
        return {};
    }
    const ToolResult back = runTool("fst2vcd", {fst});
    if (!back.ok) {
        *problem = back.problem;
        return {};
    }
    return vcdSamples(back.output, problem);
}

// Python's csv module's rows of a CSV file, read as Excel reads one
// ('utf-8-sig': a byte order mark at the start is no part of the first cell;
// one anywhere else would be).
inline QList<QStringList> pythonCsvRows(const QString &csv, QString *problem)
{
    const ToolResult result =
        runTool("python3", {"-c",
                            "import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                            "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                            csv});
    QList<QStringList> rows;
    if (!result.ok) {
        *problem = result.problem;
        return rows;
    }
    for (const QJsonValue &row : QJsonDocument::fromJson(result.output.toUtf8()).array()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

} // namespace kv17::testing

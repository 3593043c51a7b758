// What the outside tools make of a recorded file: sigrok-cli's samples of a
// VCD (as PulseView reads it), GTKWave's reading of it (vcd2fst, then fst2vcd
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

// sigrok-cli's samples, one string of 0 and 1 a wire, one character a
// millisecond from 0 up to (not including) the file's last time.
inline QMap<QString, QString> sigrokSamples(const QString &vcd, QString *problem)
{
    const ToolResult result = runTool("sigrok-cli", {"-I", "vcd", "-i", vcd, "-O", "bits"});
    QMap<QString, QString> samples;
    if (!result.ok) {
        *problem = result.problem;
        return samples;
    }
    for (const QString &line : result.output.split('\n')) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0 || line.startsWith("META") || line.contains(' ') == false)
            continue;
        QString bits = line.mid(colon + 1);
        bits.remove(' ');
        if (bits.contains(QRegularExpression("[^01]")))
            continue;
        samples[line.left(colon)] += bits;
    }
    return samples;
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

// Python's csv module's rows of a CSV file.
inline QList<QStringList> pythonCsvRows(const QString &csv, QString *problem)
{
    const ToolResult result =
        runTool("python3", {"-c",
                            "import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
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

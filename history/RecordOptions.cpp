/*
 * Takes the recording options out of the command line. It walks the arguments after the program's
 * name up to a lone "--", removes each --record and --record-split together with its value, and
 * leaves every other argument where it was. An error found in the loop does not stop it, so a
 * later error replaces an earlier one. The split's word and its need for a file are checked only
 * after the loop.
 */
#include "RecordOptions.h"

namespace kv17 {

namespace {

// The value of option at arguments[i], as --name=VALUE or --name VALUE; the
// value's argument is taken out too. Empty with ok false when there is none.
QString takeValue(QStringList &arguments, int i, const QString &option, bool &ok)
{
    // A copy, not a reference, since removeAt drops the string it would refer to.
    const QString argument = arguments.at(i);
    arguments.removeAt(i);
    ok = true;
    // isOption matched, so a longer argument is "--name=VALUE": mid skips the '='.
    // "--record=a.csv" gives "a.csv", and "--record=" gives an empty value.
    if (argument.size() > option.size())
        return argument.mid(option.size() + 1);
    // After the removal, index i holds the next argument; none means the option came last.
    if (i >= arguments.size()) {
        ok = false;
        return {};
    }
    return arguments.takeAt(i);
}

bool isOption(const QString &argument, const QString &option)
{
    return argument == option || argument.startsWith(option + "=");
}

} // namespace

RecordOptions RecordOptions::take(QStringList &arguments)
{
    RecordOptions options;
    const QString record = QStringLiteral("--record");
    const QString split = QStringLiteral("--record-split");
    QString splitText;
    bool splitGiven = false;
    // i only moves past arguments it keeps, since a removal shifts the next one to i.
    for (int i = 1; i < arguments.size();) {
        const QString &argument = arguments.at(i);
        // Arguments after "--", and "--" itself, stay untouched.
        if (argument == QLatin1String("--"))
            break;
        bool ok = true;
        if (isOption(argument, split)) {
            splitText = takeValue(arguments, i, split, ok);
            splitGiven = true;
            if (!ok)
                options.error = "option '--record-split' needs day or hour";
        } else if (isOption(argument, record)) {
            options.path = takeValue(arguments, i, record, ok);
            if (!ok || options.path.isEmpty())
                options.error = "option '--record' needs a file name";
        } else {
            ++i;
        }
    }
    if (splitGiven && options.error.isEmpty()) {
        if (splitText == QLatin1String("day"))
            options.split = Recording::Split::Day;
        else if (splitText == QLatin1String("hour"))
            options.split = Recording::Split::Hour;
        else
            options.error = "option '--record-split' takes day or hour, not '" + splitText + "'";
    }
    // A split alone names no file to split.
    if (splitGiven && options.error.isEmpty() && options.path.isEmpty())
        options.error = "option '--record-split' needs '--record FILE'";
    return options;
}

} // namespace kv17

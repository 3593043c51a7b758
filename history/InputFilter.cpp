/*
 * Turns the text of the inputs field into a bit set. Blanks around dashes are dropped, the text is
 * split at commas, semicolons and blanks, and each part, a number or a range, sets its inputs'
 * bits. The first part that cannot be read stops the parse and sets error, and valid() is then
 * false.
 */
#include "InputFilter.h"

#include <Protocol.h>

#include <QRegularExpression>
#include <QStringList>

namespace kv17 {

namespace {

// Bits 0 to kInputCount-1, for an empty field or "all".
constexpr uint32_t kAllInputs = (1u << kInputCount) - 1;

// The input number of text, or 0 with error set.
int inputNumber(const QString &text, const QString &part, QString &error)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt takes a leading '+', which would let "+3" pass for input 3; it is refused here.
    if (!ok || text.startsWith('+')) {
        error = QStringLiteral("“%1” is not an input number or range (such as 1-8)").arg(part);
        return 0;
    }
    if (number < 1 || number > kInputCount) {
        error =
            QStringLiteral("There is no input %1: inputs are 1 to %2").arg(number).arg(kInputCount);
        return 0;
    }
    return number;
}

} // namespace

InputFilter InputFilter::parse(const QString &text)
{
    InputFilter filter;
    // "3 - 5" is read as "3-5".
    QString normal = text.trimmed();
    normal.replace(QRegularExpression(QStringLiteral("\\s*-\\s*")), QStringLiteral("-"));
    if (normal.isEmpty() || normal.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        filter.inputs = kAllInputs;
        return filter;
    }
    const QStringList parts =
        normal.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // "3-5" gives two ends and "3" one; "3-4-5" gives three and is refused; "-3" gives an
        // empty first end, which inputNumber refuses.
        const QStringList ends = part.split('-');
        if (ends.size() > 2) {
            filter.error =
                QStringLiteral("“%1” is not an input number or range (such as 1-8)").arg(part);
            return filter;
        }
        const int first = inputNumber(ends[0], part, filter.error);
        if (first == 0)
            return filter;
        // A lone number is a range of itself: "12" sets input 12 only.
        const int last = ends.size() == 2 ? inputNumber(ends[1], part, filter.error) : first;
        if (last == 0)
            return filter;
        // "5-3" is refused with "5-3 runs backwards: write 3-5".
        if (first > last) {
            filter.error =
                QStringLiteral("%1 runs backwards: write %2-%3").arg(part).arg(last).arg(first);
            return filter;
        }
        // Input 1 is bit 0: "2-3" sets bits 1 and 2.
        for (int input = first; input <= last; ++input)
            filter.inputs |= 1u << (input - 1);
    }
    return filter;
}

} // namespace kv17

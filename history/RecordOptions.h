// RecordOptions: the history's command-line options, --record FILE and
// --record-split day|hour (also as --record=FILE), taken out of the
// arguments that kv17's own command line did not recognise. Used by main.
#pragma once

#include "Recording.h"

#include <QString>
#include <QStringList>

namespace kv17 {

struct RecordOptions
{
    QString path; // empty: no recording
    Recording::Split split = Recording::Split::None;
    QString error; // why the options are wrong; empty when they are right

    // Takes the options out of arguments (the program's name first) and
    // leaves the rest.
    static RecordOptions take(QStringList &arguments);
};

} // namespace kv17

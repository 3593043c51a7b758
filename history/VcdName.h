// VcdName: an input's name as a VCD wire name may carry it, in letters,
// digits and '_' only, so that every reader (GTKWave, sigrok, PulseView)
// takes it. Used by the VCD writer, for the recording and the export.
#pragma once

#include <string>

namespace kv17 {

// name (UTF-8) in ASCII letters, digits and '_'. A letter is written without
// its accents (é→e, ü→u, Å→A, ñ→n, ﬁ→fi: its compatibility decomposition
// without the marks); the Latin letters that have none are spelled out
// (ß→ss, Æ→AE, Œ→OE, Ø→O, Ł→L, Đ and Ð→D, Þ→Th, Ħ→H, ı→i, Ŧ→T, and the
// small ones alike). Anything else (a space, punctuation, a Greek, Cyrillic
// or CJK letter) is '_', a run of them one '_', and none at either end: a
// name of none of these letters becomes empty.
std::string vcdSafeName(const std::string &name);

} // namespace kv17

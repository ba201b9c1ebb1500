#pragma once
// What a terminal would act on instead of printing, found in the bytes a program wrote: the
// tests' own reading, independent of the engine's.

#include <QByteArrayView>
#include <QString>

namespace testing_support {

// The first thing in `output` that is not printable text: invalid UTF-8, a control character
// other than the line feed (C0, DEL, C1), a bidirectional embedding, override or isolate, a
// line or paragraph separator; described with its offset and the text around it. Empty when
// there is none.
QString UnprintableIn(QByteArrayView output);

}  // namespace testing_support

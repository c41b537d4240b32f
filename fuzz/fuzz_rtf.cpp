// Agreement documents as a damaged or hostile "EULA.DOC" may hold them: reading never runs
// past the bytes, a refused document leaves the text document empty, and every document read
// ends up with no more characters than its bytes could give.
#include "configtool/RtfReader.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Text documents want a GUI application, as in the tool; no display is needed for reading.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_rtf";
    static char* argv[] = { name, nullptr };
    static QGuiApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument document;
    document.setPlainText("left over");
    try {
        RtfReader::read(bytes, document);
        // Every character comes from at least one byte (paragraph ends included).
        if (document.characterCount() > static_cast<int>(size) + 1)
            __builtin_trap();
    } catch (const RtfError&) {
        if (!document.isEmpty())
            __builtin_trap();
    }
    if (RtfReader::plainText(bytes).size() > static_cast<qsizetype>(size))
        __builtin_trap();
    return 0;
}

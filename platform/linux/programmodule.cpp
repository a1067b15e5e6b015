#include "programmodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace ProgramModule {

QString folder() {
    // The program's own file, followed through links (a program started through a link in another bin folder
    // still finds its own modules).
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../lib/vardune-programs"));
}

void* function(const char* fileName, const char* symbol, QString* error) {
    const QString path = QDir(folder()).filePath(QString::fromUtf8(fileName));
    // Loaded for good: what the module made (windows, their classes) outlives any one call.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* found = module ? ::dlsym(module, symbol) : nullptr;
    if (!found && error)
        *error = QString::fromLocal8Bit(::dlerror());
    return found;
}

} // namespace ProgramModule

#include "programmodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

int runWindow(const char* fileName, const char* symbol, int argc, char** argv) {
    QString error;
    using Window = int (*)(int, char**);
    const auto window = reinterpret_cast<Window>(function(fileName, symbol, &error));
    if (!window) {
        std::fprintf(
            stderr, "%s\n",
            QStringLiteral("无法载入程序的窗口部分（%1），请重新安装本程序。").arg(error).toLocal8Bit().constData());
        return 1;
    }
    return window(argc, argv);
}

} // namespace ProgramModule

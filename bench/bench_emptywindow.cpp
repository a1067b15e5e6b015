// The floors of bench_startup: an empty Qt Widgets window, shown as soon as the application exists; with --text,
// the same window with one line of the programs' Chinese text in their font, which is what drawing any of their
// windows costs before the window's own work.
#include "screenunits.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    if (app.arguments().contains(QStringLiteral("--text"))) {
        auto* line = new QLabel(QStringLiteral("统计今日数据：回答 · 检举 · 转移 · 删除 · 推荐 · 加精"), &window);
        line->setFont(ScreenUnits::songTi9());
        line->move(10, 10);
    }
    window.show();
    return app.exec();
}

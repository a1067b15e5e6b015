// Renders a program's SVG icon into a square PNG of the given side, for the icon theme's fixed sizes.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: makeicons <in.svg> <side> <out.png>\n");
        return 2;
    }
    const int side = std::atoi(argv[2]);
    if (side < 16 || side > 1024) {
        std::fprintf(stderr, "makeicons: side %s out of range\n", argv[2]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "makeicons: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "makeicons: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

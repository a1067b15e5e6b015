/*
 * Makes a web-link caption from a plain surface widget with a QLabel child, lblA, placed at its
 * origin. The surface takes all pointer, key and focus events, and the label only shows the text.
 * Pointer events go through pointerMove and endHover, which set m_hover and m_pressed and then
 * call refreshLook. Only refreshLook sets the label's colour, its underline and the cursor, and it
 * emits hoverIn or hoverOut. Each property setter stores its value and emits settingsChanged with
 * its key, while loadSettings writes the fields directly. fitToCaption keeps the surface the size
 * of the label after each caption change, font change, resize or show.
 */
#include "linklabel.h"

#include "colourvalue.h"
#include "shell.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <optional>

namespace {

// These are the property names under which loadSettings and saveSettings keep each setting, and
// settingsChanged reports the same strings.
const QString kCaptionKey = QStringLiteral("Caption");
const QString kUrlKey = QStringLiteral("Url");
const QString kHoverColorKey = QStringLiteral("HoverColor");
const QString kTextColorKey = QStringLiteral("TextColor");
const QString kActiveColorKey = QStringLiteral("ActiveColor");
const QString kBackColorKey = QStringLiteral("BackColor");
const QString kEnabledKey = QStringLiteral("Enabled");
const QString kFontKey = QStringLiteral("Font");
const QString kShowUnderLineKey = QStringLiteral("ShowUnderLine");
const QString kMousePointerKey = QStringLiteral("MousePointer");
const QString kVisitedColorKey = QStringLiteral("VisitedColor");
const QString kIsVisitedKey = QStringLiteral("IsVisited");
const QString kUrlShowCommandKey = QStringLiteral("UrlOpenSate");

// These are the defaults that saveSettings leaves out and that loadSettings falls back to; the
// header's member initialisers repeat them.
constexpr std::uint32_t kDefaultHoverColor = 0xFF0000;
constexpr std::uint32_t kDefaultTextColor = 0;
constexpr std::uint32_t kDefaultActiveColor = 255;
constexpr std::uint32_t kDefaultVisitedColor = 9896064;
constexpr int kArrowPointer = 32512;
constexpr int kDefaultUrlShowCommand = 1;

// Colours above 0x7FFFFFFF may come as negative numbers from a layout.
std::uint32_t colourValue(const QVariant& value) {
    // The value is read as a 64-bit integer and then cut to 32 bits, so a stored -1 becomes
    // 0xFFFFFFFF and a stored 255 stays 255.
    return std::uint32_t(value.toLongLong());
}

// The desktop's system pointer identifiers and the shapes that stand for them here.
std::optional<Qt::CursorShape> pointerShape(int identifier) {
    // An identifier without a case gives no shape, and applyPointer then leaves the cursor as it
    // is.
    switch (identifier) {
    case 32512:
        return Qt::ArrowCursor;
    case 32513:
        return Qt::IBeamCursor;
    case 32514:
        return Qt::WaitCursor;
    case 32515:
        return Qt::CrossCursor;
    case 32516:
        return Qt::UpArrowCursor;
    case 32642:
        return Qt::SizeFDiagCursor;
    case 32643:
        return Qt::SizeBDiagCursor;
    case 32644:
        return Qt::SizeHorCursor;
    case 32645:
        return Qt::SizeVerCursor;
    case 32646:
        return Qt::SizeAllCursor;
    case 32648:
        return Qt::ForbiddenCursor;
    case 32649:
        return Qt::PointingHandCursor;
    case 32650:
        return Qt::BusyCursor;
    case 32651:
        return Qt::WhatsThisCursor;
    default:
        return std::nullopt;
    }
}

// Ctrl+Shift gives 3 and Alt alone gives 4; any other modifier adds nothing.
short shiftState(Qt::KeyboardModifiers modifiers) {
    short shift = 0;
    if (modifiers & Qt::ShiftModifier)
        shift |= 1;
    if (modifiers & Qt::ControlModifier)
        shift |= 2;
    if (modifiers & Qt::AltModifier)
        shift |= 4;
    return shift;
}

// Only spaces count as blank, as the address is otherwise handed over exactly as stored.
bool isBlank(const QString& text) {
    // An empty address also counts as blank, since all_of holds on an empty range; "  " is blank,
    // " a" is not.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == QLatin1Char(' '); });
}

} // namespace

// The label is made in the initialiser list, before any setter runs, because each setter touches
// m_label or refreshes through it.
LinkLabel::LinkLabel(Shell& shell, const QString& hostName, QWidget* parent)
    : QWidget(parent), m_shell(shell), m_hostName(hostName), m_label(new QLabel(this)), m_backColor(kButtonFace) {
    m_label->setObjectName(QStringLiteral("lblA"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setMargin(0);
    m_label->setContentsMargins(0, 0, 0, 0);
    m_label->move(0, 0);
    // The surface takes every pointer event; the label lies on it at (0, 0), so the positions are the same.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(true);
    // Reached by Tab like the buttons beside it; a click does not take the focus from where the user works.
    setFocusPolicy(Qt::TabFocus);

    // Each of these setters emits settingsChanged during construction. setVisited and setTextColor
    // also refresh the look, so the caption starts in the text colour with no hover.
    setCaption(hostName);
    setShowUnderline(true);
    setVisited(false);
    setHoverColor(kDefaultHoverColor);
    setTextColor(kDefaultTextColor);
    setActiveColor(kDefaultActiveColor);
    setVisitedColor(kDefaultVisitedColor);
    // The font is set after the caption, so the label is sized again for the new font; the surface
    // takes that size on its next resize or show.
    QFont font = m_label->font();
    font.setFamily(QStringLiteral("Verdana"));
    font.setPointSize(8);
    m_label->setFont(font);
    m_label->adjustSize();
    // setMousePointer only stores the identifier; the arrow takes effect at the next refresh.
    setMousePointer(kArrowPointer);
    setUrlShowCommand(kDefaultUrlShowCommand);
}

QString LinkLabel::caption() const {
    return m_label->text();
}

void LinkLabel::setCaption(const QString& caption) {
    m_label->setText(caption);
    // adjustSize runs before fitToCaption so that the surface takes the label's new size.
    m_label->adjustSize();
    fitToCaption();
    emit settingsChanged(kCaptionKey);
}

void LinkLabel::setUrl(const QString& url) {
    m_url = url;
    emit settingsChanged(kUrlKey);
}

void LinkLabel::setHoverColor(std::uint32_t colour) {
    m_hoverColor = colour;
    emit settingsChanged(kHoverColorKey);
}

void LinkLabel::setTextColor(std::uint32_t colour) {
    m_textColor = colour;
    emit settingsChanged(kTextColorKey);
    // The look is refreshed at once, so a new text colour shows unless the pointer is over the
    // link. The hover, active and visited colours instead wait for the next refresh.
    refreshLook();
}

void LinkLabel::setActiveColor(std::uint32_t colour) {
    m_activeColor = colour;
    emit settingsChanged(kActiveColorKey);
}

void LinkLabel::setBackColor(std::uint32_t colour) {
    m_backColor = colour;
    // Only a repaint is needed, because paintEvent fills the surface with m_backColor.
    update();
    emit settingsChanged(kBackColorKey);
}

bool LinkLabel::linkEnabled() const {
    return m_label->isEnabled();
}

void LinkLabel::setLinkEnabled(bool enabled) {
    m_label->setEnabled(enabled);
    emit settingsChanged(kEnabledKey);
}

QFont LinkLabel::captionFont() const {
    return m_label->font();
}

void LinkLabel::setCaptionFont(const QFont& font) {
    m_label->setFont(font);
    m_label->adjustSize();
    // The font's own underline is kept as the resting one, and refreshLook adds the hover
    // underline on top of it.
    m_underlineSnapshot = font.underline();
    fitToCaption();
    emit settingsChanged(kFontKey);
}

void LinkLabel::setShowUnderline(bool show) {
    m_showUnderLine = show;
    emit settingsChanged(kShowUnderLineKey);
}

void LinkLabel::setMousePointer(int pointer) {
    m_mousePointer = pointer;
    emit settingsChanged(kMousePointerKey);
}

void LinkLabel::setVisitedColor(std::uint32_t colour) {
    m_visitedColor = colour;
    emit settingsChanged(kVisitedColorKey);
}

void LinkLabel::setVisited(bool visited) {
    m_isVisited = visited;
    emit settingsChanged(kIsVisitedKey);
    refreshLook();
}

void LinkLabel::setUrlShowCommand(int showCommand) {
    m_urlShowCommand = showCommand;
    emit settingsChanged(kUrlShowCommandKey);
}

void LinkLabel::loadSettings(const QVariantMap& stored) {
    // A missing key takes the same default that saveSettings compares with, so saving and then
    // loading gives back the same settings.
    m_label->setText(stored.value(kCaptionKey, m_hostName).toString());
    m_label->adjustSize();
    m_url = stored.value(kUrlKey, QString()).toString();
    m_hoverColor = colourValue(stored.value(kHoverColorKey, kDefaultHoverColor));
    // The one refresh of loading: it runs before IsVisited is read.
    setTextColor(colourValue(stored.value(kTextColorKey, kDefaultTextColor)));
    m_activeColor = colourValue(stored.value(kActiveColorKey, kDefaultActiveColor));
    // These fields are written directly, so apart from the TextColor setter above, loading emits
    // no settingsChanged.
    m_backColor = colourValue(stored.value(kBackColorKey, kButtonFace));
    update();
    m_label->setEnabled(stored.value(kEnabledKey, true).toBool());
    const QVariant font = stored.value(kFontKey);
    // A stored value that cannot convert to a font falls back to the host's font.
    m_label->setFont(font.canConvert<QFont>() ? font.value<QFont>() : hostFont());
    m_label->adjustSize();
    m_showUnderLine = stored.value(kShowUnderLineKey, true).toBool();
    // The pointer and IsVisited loaded here take effect only at the next refresh, because the
    // refresh above ran before they were read.
    m_mousePointer = stored.value(kMousePointerKey, kArrowPointer).toInt();
    m_visitedColor = colourValue(stored.value(kVisitedColorKey, kDefaultVisitedColor));
    m_isVisited = stored.value(kIsVisitedKey, false).toBool();
    m_urlShowCommand = stored.value(kUrlShowCommandKey, kDefaultUrlShowCommand).toInt();
}

QVariantMap LinkLabel::saveSettings() const {
    QVariantMap stored;
    // A value equal to its default is left out, so loading the result falls back to that same
    // default.
    auto keep = [&](const QString& key, const QVariant& value, const QVariant& standard) {
        if (value != standard)
            stored.insert(key, value);
    };
    keep(kCaptionKey, caption(), m_hostName);
    keep(kUrlKey, url(), QString());
    keep(kHoverColorKey, uint(hoverColor()), uint(kDefaultHoverColor));
    keep(kTextColorKey, uint(textColor()), uint(kDefaultTextColor));
    keep(kActiveColorKey, uint(activeColor()), uint(kDefaultActiveColor));
    keep(kBackColorKey, uint(backColor()), uint(kButtonFace));
    keep(kEnabledKey, linkEnabled(), true);
    keep(kFontKey, captionFont(), hostFont());
    keep(kShowUnderLineKey, showUnderline(), true);
    keep(kMousePointerKey, mousePointer(), kArrowPointer);
    keep(kVisitedColorKey, uint(visitedColor()), uint(kDefaultVisitedColor));
    keep(kIsVisitedKey, isVisited(), false);
    keep(kUrlShowCommandKey, urlShowCommand(), kDefaultUrlShowCommand);
    return stored;
}

void LinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The label is a child and is drawn over this fill.
    painter.fillRect(rect(), toQColor(m_backColor, palette()));
    // The focus as a dotted frame round the caption, in the caption's own colour.
    if (hasFocus()) {
        painter.setPen(QPen(m_label->palette().color(QPalette::WindowText), 1, Qt::DotLine));
        // The rectangle is pulled in by one pixel on the right and bottom so that the 1-pixel
        // frame lies inside rect().
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    // Other keys go to QWidget, which passes them on to the parent.
    if (event->key() != Qt::Key_Space && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // As a click in the middle of the caption.
    const float x = float(width()) / 2;
    const float y = float(height()) / 2;
    // The link is marked visited before the shell opens the address, and with no hover the caption
    // takes the visited colour at once.
    setVisited(true);
    openUrl();
    // Last: a host may close its window from here.
    emit mouseUp(0, x, y);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The repaint lets paintEvent add or drop the focus frame.
    update();
}

void LinkLabel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void LinkLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A host that sets another size has it set back to the label's size; the resize this causes
    // finds the sizes equal and stops.
    fitToCaption();
}

void LinkLabel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The resting underline is taken again from the label's font as it is at the moment of
    // showing.
    m_underlineSnapshot = m_label->font().underline();
    fitToCaption();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // The event is accepted even for other buttons so the press does not reach the parent; only
    // the left button acts.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const short shift = shiftState(event->modifiers());
    const auto x = float(event->position().x());
    const auto y = float(event->position().y());
    // The pressed flag is set before pointerMove, so its refresh paints ActiveColor and marks the
    // link visited.
    m_pressed = true;
    pointerMove(shift, x, y);
    emit mouseDown(shift, x, y);
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const auto x = float(event->position().x());
    const auto y = float(event->position().y());
    // While a button is held the moves keep coming here after the pointer has left; the first one outside ends
    // the hover and the rest go unnoticed.
    if (!covers(x, y)) {
        endHover();
        return;
    }
    pointerMove(shiftState(event->modifiers()), x, y);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const short shift = shiftState(event->modifiers());
    const auto x = float(event->position().x());
    const auto y = float(event->position().y());
    // A press dragged off the link and let go elsewhere is no click.
    if (!covers(x, y)) {
        endHover();
        return;
    }
    // The address is opened while the press flag is still set; the refresh that follows shows the
    // hover colour again.
    openUrl();
    m_pressed = false;
    pointerMove(shift, x, y);
    // Last: a host may close its window from here.
    emit mouseUp(shift, x, y);
}

void LinkLabel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // endHover resets the look only if a hover was on.
    endHover();
}

void LinkLabel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    endHover();
}

bool LinkLabel::event(QEvent* event) {
    // A box opened over the window takes the activation; the pointer may then leave unreported. The window passes
    // its deactivation on to every child shown in it.
    if (event->type() == QEvent::WindowDeactivate)
        endHover();
    return QWidget::event(event);
}

// For a width of 60, x 60 counts as inside and 60.5 as outside.
bool LinkLabel::covers(float x, float y) const {
    // Inclusive bounds: a position on the right or bottom edge counts as inside.
    return x >= 0 && x <= float(width()) && y >= 0 && y <= float(height());
}

void LinkLabel::pointerMove(short shift, float x, float y) {
    emit mouseMove(shift, x, y);
    // Each move refreshes the look, so hoverIn is emitted on every move over the link.
    m_hover = true;
    refreshLook();
}

void LinkLabel::endHover() {
    // The press is dropped even when no hover is on, and the early return stops repeated leaves
    // from emitting hoverOut again.
    m_pressed = false;
    if (!m_hover)
        return;
    m_hover = false;
    refreshLook();
}

void LinkLabel::refreshLook() {
    applyPointer();
    if (m_hover) {
        // While hovered, the caption is underlined if ShowUnderLine is set or the font has its own
        // underline; at rest only the font's own underline counts.
        setCaptionUnderline(m_showUnderLine || m_underlineSnapshot);
        setCaptionColour(m_hoverColor);
        emit hoverIn();
    } else {
        setCaptionUnderline(m_underlineSnapshot);
        setCaptionColour(m_isVisited ? m_visitedColor : m_textColor);
        // Clearing the press here means the active colour below applies only while hovered.
        m_pressed = false;
        emit hoverOut();
    }
    if (m_pressed) {
        // This overrides the hover colour just set; marking the link visited here emits no
        // settingsChanged.
        setCaptionColour(m_activeColor);
        m_isVisited = true;
    }
}

void LinkLabel::applyPointer() {
    if (const auto shape = pointerShape(m_mousePointer))
        setCursor(*shape);
}

void LinkLabel::fitToCaption() {
    // The sizes are compared first so that an equal size does not start another resize.
    if (size() != m_label->size())
        resize(m_label->size());
}

void LinkLabel::openUrl() {
    if (isBlank(m_url))
        return;
    // The shell gets the address exactly as stored, spaces included, together with the show
    // command.
    m_shell.open(m_url, m_urlShowCommand);
}

void LinkLabel::setCaptionColour(std::uint32_t colour) {
    // The disabled colours stay the palette's, so a disabled caption looks disabled.
    QPalette palette = m_label->palette();
    const QColor shown = toQColor(colour, palette);
    palette.setColor(QPalette::Active, QPalette::WindowText, shown);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, shown);
    m_label->setPalette(palette);
}

void LinkLabel::setCaptionUnderline(bool underline) {
    QFont font = m_label->font();
    font.setUnderline(underline);
    m_label->setFont(font);
}

QFont LinkLabel::hostFont() const {
    // With no parent the application font is used; saveSettings compares Font against this, so the
    // default font depends on the current parent.
    return parentWidget() ? parentWidget()->font() : QApplication::font();
}

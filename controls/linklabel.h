#pragma once

#include <QFont>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>

class QLabel;
class QKeyEvent;
class QMouseEvent;
class Shell;

// A caption shown as a web link. While the pointer is over it the caption takes HoverColor (and an underline when
// ShowUnderLine is set); a left press paints it in ActiveColor and marks it visited; a left release hands Url to
// the shell. It never grabs the pointer: the window system reports the pointer leaving, and once it has left, the
// control takes no notice of the pointer until it is over the control again, so a press dragged off the link and
// let go elsewhere opens nothing. It always keeps the size of its caption label lblA. It takes the focus by Tab
// (drawn as a dotted frame) and opens its address on Space or Enter as a click does.
class LinkLabel : public QWidget {
    Q_OBJECT

public:
    // A new instance: Caption is the host's name for it, font Verdana 8 pt, the colours of a plain link.
    LinkLabel(Shell& shell, const QString& hostName, QWidget* parent = nullptr);

    QString caption() const;
    void setCaption(const QString& caption);
    QString url() const { return m_url; }
    void setUrl(const QString& url);
    std::uint32_t hoverColor() const { return m_hoverColor; }
    void setHoverColor(std::uint32_t colour);
    std::uint32_t textColor() const { return m_textColor; }
    void setTextColor(std::uint32_t colour);
    std::uint32_t activeColor() const { return m_activeColor; }
    void setActiveColor(std::uint32_t colour);
    std::uint32_t backColor() const { return m_backColor; }
    void setBackColor(std::uint32_t colour);
    // Enables lblA only; the surface keeps handling the pointer.
    bool linkEnabled() const;
    void setLinkEnabled(bool enabled);
    QFont captionFont() const;
    void setCaptionFont(const QFont& font);
    bool showUnderline() const { return m_showUnderLine; }
    void setShowUnderline(bool show);
    // A system pointer identifier: 32512 the arrow, 32649 the pointing hand.
    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer);
    std::uint32_t visitedColor() const { return m_visitedColor; }
    void setVisitedColor(std::uint32_t colour);
    bool isVisited() const { return m_isVisited; }
    void setVisited(bool visited);
    // The show command handed to the shell with the address; 1 shows the opened window normally.
    int urlShowCommand() const { return m_urlShowCommand; }
    void setUrlShowCommand(int showCommand);

    // Stored settings of a host layout, keyed by property name. A missing key takes its stored default (for
    // "Caption" the host's name, for "Font" the host's font); saving leaves out values equal to it.
    void loadSettings(const QVariantMap& stored);
    QVariantMap saveSettings() const;

signals:
    // Raised by every refresh while hovered: on every move over the link, not only on entry.
    void hoverIn();
    // Raised by every refresh while not hovered, and once when the hover ends: the pointer left, the control was
    // hidden or its window lost the activation (a modal box opened over it).
    void hoverOut();
    // Shift: 1 Shift, 2 Ctrl, 4 Alt, added; x and y in the control's pixels.
    void mouseDown(short shift, float x, float y);
    void mouseMove(short shift, float x, float y);
    // Raised after the address has been handed to the shell.
    void mouseUp(short shift, float x, float y);
    // A stored setting changed, named by its key.
    void settingsChanged(const QString& key);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool covers(float x, float y) const;
    void pointerMove(short shift, float x, float y);
    void endHover();
    void refreshLook();
    void applyPointer();
    void fitToCaption();
    void openUrl();
    void setCaptionColour(std::uint32_t colour);
    void setCaptionUnderline(bool underline);
    QFont hostFont() const;

    Shell& m_shell;
    QString m_hostName;
    QLabel* m_label;
    QString m_url;
    std::uint32_t m_hoverColor = 0xFF0000;
    std::uint32_t m_textColor = 0;
    std::uint32_t m_activeColor = 255;
    std::uint32_t m_backColor;
    bool m_showUnderLine = true;
    int m_mousePointer = 32512;
    std::uint32_t m_visitedColor = 9896064;
    bool m_isVisited = false;
    int m_urlShowCommand = 1;

    bool m_hover = false;
    bool m_pressed = false;
    bool m_underlineSnapshot = false;
};

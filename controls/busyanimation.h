#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>

class AniPlayer;

// A panel that plays an animated cursor file while its host is busy, inside an optional bevelled border.
// play loads Filename and shows its frames in a child area whose top-left corner centres a standard 32-pixel
// pointer on the panel; stop removes that area and frees the frames.
class BusyAnimation : public QWidget {
    Q_OBJECT

public:
    // Border styles of PanelBorder; any other value draws no border.
    enum Border { NoBorder = 0, Raised = 1, Sunken = 2, Etched = 3 };

    explicit BusyAnimation(QWidget* parent = nullptr);
    ~BusyAnimation() override;

    // Starts the animation afresh, stopping a running one first. A file that cannot be played shows nothing.
    void play();
    void stop();
    bool isPlaying() const { return m_busy; }

    QString fileName() const { return m_filename; }
    void setFileName(const QString& filename);
    int panelBorder() const { return m_panelBorder; }
    void setPanelBorder(int border);
    std::uint32_t backColor() const { return m_backColor; }
    void setBackColor(std::uint32_t colour);

    // Stored settings of a host layout: keys "Filename", "PanelBorder", "BackColor"; a missing key takes its
    // stored default, and saving leaves out the values equal to it.
    void loadSettings(const QVariantMap& stored);
    QVariantMap saveSettings() const;

    // The child that shows the frames while playing; none when idle.
    AniPlayer* player() const { return m_player; }

signals:
    // A stored setting changed, named by its key.
    void settingsChanged(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_filename;
    int m_panelBorder = NoBorder;
    std::uint32_t m_backColor;
    bool m_busy = false;
    AniPlayer* m_player = nullptr;
};

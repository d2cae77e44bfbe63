#pragma once
// The connection lamp of the tree panel: a lit, bevelled disc and a caption for the state of the
// connection to the tracking service (0 off, 1 connecting, 2 on, 3 reloading; any other value a
// red disc without a caption).

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

class CConIndStatic : public QWidget
{
    Q_OBJECT
public:
    explicit CConIndStatic(QWidget* pParent = nullptr);

    void SetState(int32_t nState);
    int32_t GetState() const { return m_nState; }

    static QString GetCaption(int32_t nState);
    // The inner disc and the two outer rings of a state.
    static QColor GetDiscColor(int32_t nState);
    QColor GetRingColor(int32_t nState) const;

    // The width that shows the longest caption beside a lamp of this height.
    int WidthFor(int nHeight) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t m_nState = 0;
};

#pragma once

// Widget forms of the shared marks for the settings window, drawn by the same functions as the Qt Quick
// items. GUI thread only.

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <optional>

namespace tavorin::ui {

// The aperture mark on a `size` × `size` canvas centred in the widget; fixed size hint `size`.
class ApertureMarkWidget : public QWidget {
    Q_OBJECT
  public:
    ApertureMarkWidget(qreal size, const QColor& color, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal size_;
    QColor color_;
};

// An application badge of `size` × `size` (AppBadge.h); the icon is looked up when the application is set.
class AppBadgeWidget : public QWidget {
    Q_OBJECT
  public:
    AppBadgeWidget(const QString& appID, const QString& appName, qreal size, QWidget* parent = nullptr);

    void setApplication(const QString& appID, const QString& appName);
    bool hasIcon() const { return icon_.has_value(); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QString appID_;
    QString appName_;
    qreal size_;
    std::optional<QIcon> icon_;
};

}  // namespace tavorin::ui

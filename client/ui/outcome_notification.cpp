#include "client/ui/outcome_notification.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace vemo {

namespace {

// The label's class may add no meta-object of its own, so it is known by this mark.
constexpr char kOutcomeMark[] = "vemoOutcomeNotification";

class OutcomeNotificationAccessible final : public QAccessibleWidget {
public:
    explicit OutcomeNotificationAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* OutcomeNotificationFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel") || !object->property(kOutcomeMark).toBool()) {
        return nullptr;
    }
    return new OutcomeNotificationAccessible(static_cast<QLabel*>(object));
}

}  // namespace

void MakeOutcomeNotification(QLabel* label) {
    static const bool installed = [] {
        QAccessible::installFactory(&OutcomeNotificationFactory);
        return true;
    }();
    (void)installed;
    label->setProperty(kOutcomeMark, true);
}

void AnnounceOutcome(QLabel* label) {
    if (label->text().isEmpty()) return;
    // Where a platform's bridge passes alerts on, a screen reader speaks this.
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // On X11 a notification that shows up is spoken with its text. The label stays on the
    // screen all along; each outcome is a new notification in it.
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace vemo

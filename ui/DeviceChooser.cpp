/*
 * Builds the device dialog from the list of found ports. The dialog has a list whose rows carry
 * their path in kPathRole, a path field, an optional note about an environment override, and OK
 * and Cancel buttons. Picking a row copies its path into the field, and a double click accepts the
 * dialog. devicePath() returns only the field's trimmed text, so whatever was typed last wins over
 * the list. On opening, the row for the current device is selected, matched by equal path or by
 * the same canonical file.
 */
#include "DeviceChooser.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// This is the row data holding a port's path. The placeholder row has none, which is how the
// selection handler tells it apart.
constexpr int kPathRole = Qt::UserRole;

// Whether two paths lead to the same device, so that /dev/ttyUSB0 selects the
// by-id name that points to it.
bool sameDevice(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // canonicalFilePath is empty for a path that does not exist. The emptiness check keeps two
    // missing paths from counting as the same device.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

DeviceChooser::DeviceChooser(int port, const QString &currentDevice,
                             const QList<SerialPorts::Port> &ports, const QString &overriddenBy,
                             QWidget *parent)
    : QDialog(parent), m_list(new QListWidget(this)), m_path(new QLineEdit(this))
{
    // port 0 to 3 gives "COM1" to "COM4".
    const QString portName = QStringLiteral("COM%1").arg(port + 1);
    setWindowTitle(QStringLiteral("Device for %1").arg(portName));

    auto *listLabel = new QLabel(QStringLiteral("Serial &ports on this computer:"), this);
    listLabel->setBuddy(m_list);
    m_list->setAccessibleName(QStringLiteral("Serial ports"));
    for (const SerialPorts::Port &found : ports) {
        // A row reads as the path, then the system path in brackets when it differs, then the
        // description on an indented second line.
        QString text = found.path;
        if (found.path != found.systemPath)
            text += QStringLiteral(" (%1)").arg(found.systemPath);
        if (!found.description.isEmpty())
            text += QStringLiteral("\n    ") + found.description;
        auto *item = new QListWidgetItem(text, m_list);
        item->setData(kPathRole, found.path);
        item->setToolTip(found.description);
    }
    // This row is disabled and carries no path, so selecting it cannot fill the field.
    if (ports.isEmpty()) {
        auto *item = new QListWidgetItem(
            QStringLiteral("(none found: type the device's path below)"), m_list);
        item->setFlags(Qt::NoItemFlags);
    }

    auto *pathLabel = new QLabel(QStringLiteral("&Device path:"), this);
    pathLabel->setBuddy(m_path);
    m_path->setAccessibleName(QStringLiteral("Device path"));
    m_path->setPlaceholderText(
        QStringLiteral("empty: no choice of your own (%1)").arg(SerialPorts::withoutChoice(port)));
    // The field keeps currentDevice exactly as given. The handler that copies a row's path is
    // connected only after the preselection below, so selecting a matching by-id row does not
    // rewrite the field.
    m_path->setText(currentDevice);
    // This makes the field wide enough for about 48 'x' characters of the current font.
    m_path->setMinimumWidth(m_path->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);

    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        if (sameDevice(item->data(kPathRole).toString(), currentDevice)) {
            m_list->setCurrentItem(item);
            break;
        }
    }
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item != nullptr && item->data(kPathRole).isValid())
            m_path->setText(item->data(kPathRole).toString());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(listLabel);
    layout->addWidget(m_list);
    layout->addWidget(pathLabel);
    layout->addWidget(m_path);
    // The note appears only when an environment variable maps the port. currentDevice is then that
    // variable's device.
    if (!overriddenBy.isEmpty()) {
        auto *note = new QLabel(QStringLiteral("%1 is set in the environment and maps %2 to %3; "
                                               "it goes before the choice made here.")
                                    .arg(overriddenBy, portName, currentDevice),
                                this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    layout->addWidget(buttons);
    // Focus goes to the path field, so typing goes straight into it.
    m_path->setFocus();
}

QString DeviceChooser::devicePath() const
{
    // An empty result means no choice of the user's own, i.e. the default.
    return m_path->text().trimmed();
}

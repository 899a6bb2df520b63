#include "logview.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvan {

LogView::LogView(const QString& appName, const QString& path, const Result<QByteArray>& text, QWidget* parent)
    : QDialog(parent)
    , m_path(path)
{
    QString title = tr("Log of %1").arg(appName);
    title.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    setWindowTitle(title);
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Wine's lines run long; wrapped, the whole of each is readable without scrolling sideways.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setAccessibleName(title);
    layout->addWidget(m_text);

    if (text) {
        // Output that is not UTF-8 is shown with replacement characters rather than dropped.
        m_text->setPlainText(QString::fromUtf8(*text));
    } else {
        m_text->setPlainText(tr("The log could not be read: %1").arg(text.error().reason));
    }
    // The end of a run is what tells how it went.
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_open = buttons->addButton(tr("Open in Editor"), QDialogButtonBox::ActionRole);
    // Enter closes the log; opening another program is never what a stray Enter should do.
    m_open->setAutoDefault(false);
    m_close = buttons->button(QDialogButtonBox::Close);
    m_close->setDefault(true);
    m_open->setAccessibleDescription(tr("Opens the log in the desktop's text viewer"));
    connect(m_open, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_path)); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_text->setFocus();
}

} // namespace tolvan

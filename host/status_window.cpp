#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

#include "host/app_delegate.h"
#include "host/plain_message_box.h"
#include "host/platform_texts.h"
#include "host/printers_model.h"
#include "host/tray_icon.h"
#include "host/window_texts.h"

// The status window, the status shown in it and in the tray, and the one alert.
namespace host {
namespace {

// The label is made without a parent; the layout it is added to gives it one. A `maxLines` of 0
// sets no height limit.
QLabel* makeLabel(const QString& text, int pointSize, QFont::Weight weight, bool secondary,
                  int maxLines = 0) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPointSize(pointSize);
  font.setWeight(weight);
  label->setFont(font);
  label->setWordWrap(true);
  // Agent and portal texts end up here: never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  // With a line spacing of 16 pixels, two lines allow 2 * 16 + 2 = 34 pixels; longer text is cut
  // off rather than pushing the rows below it down.
  if (maxLines > 0) label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
  return label;
}

void setDotColor(QLabel* dot, StatusColor color) {
  // The dot is a text character, so its colour is the label's text colour.
  dot->setStyleSheet(QStringLiteral("color: %1;").arg(statusColorValue(color).name()));
}

QIcon applicationIcon() {
  // The theme name matches the Icon key of the autostart entry. Where the icon theme lacks it, the
  // green tray icon stands in.
  return QIcon::fromTheme(QStringLiteral("agent-host"), trayIcon(StatusColor::green));
}

}  // namespace

void AppDelegate::configureWindow() {
  auto* dialog = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::WindowMinimizeButtonHint);
  dialog->setObjectName(QStringLiteral("statusWindow"));
  dialog->setWindowTitle(window_texts::windowTitle(appVersion()));
  dialog->setWindowIcon(applicationIcon());
  dialog->setFixedSize(620, 780);
  // Closing it only hides it; the controller deletes it at the end.
  window = dialog;

  auto* stack = new QVBoxLayout(dialog);
  stack->setSpacing(18);
  stack->setContentsMargins(28, 26, 28, 24);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(16);
  auto* icon = new QLabel;
  icon->setPixmap(applicationIcon().pixmap(58, 58));
  icon->setFixedSize(58, 58);
  auto* headerTexts = new QVBoxLayout;
  headerTexts->setSpacing(4);
  headerTexts->addWidget(makeLabel(QStringLiteral("Агент OSTRIVEL"), 24, QFont::Bold, false));
  headerTexts->addWidget(makeLabel(QStringLiteral("Подпись документов и прямая печать из кабинета"),
                                   13, QFont::Normal, true));
  header->addWidget(icon, 0, Qt::AlignVCenter);
  header->addLayout(headerTexts, 1);
  stack->addLayout(header);

  // 2. Status card.
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("statusCard"));
  card->setFixedHeight(94);
  card->setStyleSheet(
      QStringLiteral("#statusCard { border: 1px solid palette(mid); border-radius: 12px;"
                     " background: palette(base); }"));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(18, 0, 18, 0);
  cardLayout->setSpacing(7);
  cardLayout->addStretch(1);
  auto* statusLine = new QHBoxLayout;
  statusLine->setSpacing(8);
  statusDot = makeLabel(QStringLiteral("●"), 17, QFont::Normal, false);
  statusDot->setWordWrap(false);
  setDotColor(statusDot, StatusColor::orange);
  statusTitle = makeLabel(QStringLiteral("Служба запускается…"), 16, QFont::DemiBold, false);
  statusLine->addWidget(statusDot);
  statusLine->addWidget(statusTitle, 1);
  cardLayout->addLayout(statusLine);
  statusDetails = makeLabel(QString::fromUtf8(texts::checkingDetails), 12, QFont::Normal, true, 2);
  cardLayout->addWidget(statusDetails);
  cardLayout->addStretch(1);
  stack->addWidget(card);

  // 3. Signing row.
  auto* signingRow = new QHBoxLayout;
  signingRow->setSpacing(12);
  signingDetails =
      makeLabel(QStringLiteral("Подпись: подключите агент в разделе «Интеграции» кабинета."), 13,
                QFont::Normal, true, 3);
  signingDetails->setMinimumHeight(70);
  signingButton = new QPushButton(QStringLiteral("Настроить в кабинете"));
  signingButton->setEnabled(false);
  connect(signingButton, &QPushButton::clicked, this, &AppDelegate::openSigningSettings);
  signingRow->addWidget(signingDetails, 1, Qt::AlignVCenter);
  signingRow->addWidget(signingButton, 0, Qt::AlignVCenter);
  stack->addLayout(signingRow);

  // 4. Printers heading.
  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  heading->addWidget(
      makeLabel(QString::fromUtf8(texts::printersHeading), 15, QFont::DemiBold, false));
  heading->addStretch(1);
  refreshButton = new QPushButton(QStringLiteral("Обновить"));
  connect(refreshButton, &QPushButton::clicked, this, &AppDelegate::refreshNow);
  heading->addWidget(refreshButton);
  stack->addLayout(heading);

  // 5. Printers area: the table with the empty-list label over it.
  auto* area = new QWidget;
  area->setFixedHeight(178);
  auto* areaLayout = new QGridLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  printersModel_ = new PrintersModel(this);
  printersTable = new QTableView;
  printersTable->setModel(printersModel_);
  printersTable->horizontalHeader()->hide();
  printersTable->verticalHeader()->hide();
  printersTable->horizontalHeader()->setStretchLastSection(true);
  printersTable->verticalHeader()->setDefaultSectionSize(38);
  printersTable->setShowGrid(false);
  printersTable->setAlternatingRowColors(false);
  printersTable->setSelectionMode(QAbstractItemView::NoSelection);
  printersTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  printersTable->setFocusPolicy(Qt::NoFocus);
  printersTable->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  printersTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont rowFont = printersTable->font();
  rowFont.setPointSize(13);
  rowFont.setWeight(QFont::Medium);
  printersTable->setFont(rowFont);
  printersTable->setStyleSheet(
      QStringLiteral("QTableView::item { padding-left: 12px; padding-right: 12px; }"));
  emptyPrintersLabel = makeLabel(window_texts::noPrinters(), 13, QFont::Normal, true);
  emptyPrintersLabel->setAlignment(Qt::AlignCenter);
  areaLayout->addWidget(printersTable, 0, 0);
  areaLayout->addWidget(emptyPrintersLabel, 0, 0, Qt::AlignCenter);
  stack->addWidget(area);

  // 6. Login item.
  loginItemButton = new QCheckBox(QString::fromUtf8(texts::loginItemTitle));
  connect(loginItemButton, &QCheckBox::clicked, this, &AppDelegate::toggleLoginItem);
  stack->addWidget(loginItemButton, 0, Qt::AlignLeft);

  // 7. Update row.
  auto* updateRow = new QHBoxLayout;
  updateRow->setSpacing(12);
  updateLabel =
      makeLabel(QStringLiteral("Проверяем наличие обновления…"), 12, QFont::Medium, true, 2);
  updateButton = new QPushButton(QStringLiteral("Проверить обновления"));
  connect(updateButton, &QPushButton::clicked, this, &AppDelegate::handleUpdateButton);
  updateRow->addWidget(updateLabel, 1, Qt::AlignVCenter);
  updateRow->addStretch(0);
  updateRow->addWidget(updateButton, 0, Qt::AlignVCenter);
  stack->addLayout(updateRow);

  // 8. Shortcut buttons; Return opens the portal.
  auto* shortcuts = new QHBoxLayout;
  shortcuts->setSpacing(10);
  auto* portalButton = new QPushButton(QStringLiteral("Открыть кабинет"));
  portalButton->setObjectName(QStringLiteral("portalButton"));
  portalButton->setDefault(true);
  connect(portalButton, &QPushButton::clicked, this, &AppDelegate::openPortal);
  auto* logButton = new QPushButton(QStringLiteral("Показать журнал"));
  logButton->setObjectName(QStringLiteral("logButton"));
  logButton->setAutoDefault(false);
  connect(logButton, &QPushButton::clicked, this, &AppDelegate::showLog);
  shortcuts->addWidget(portalButton);
  shortcuts->addWidget(logButton);
  shortcuts->addStretch(1);
  stack->addLayout(shortcuts);
  for (QPushButton* button : {signingButton.data(), refreshButton.data(), updateButton.data()}) {
    button->setAutoDefault(false);
  }

  // 9. Footer.
  auto* footer = makeLabel(window_texts::footer(appVersion(), constants_.updatePlatformName), 11,
                           QFont::Normal, true);
  footer->setObjectName(QStringLiteral("footer"));
  stack->addWidget(footer);
  stack->addStretch(1);

  if (quitAction_) dialog->addAction(quitAction_);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  }
}

void AppDelegate::updateStatus(bool ready, StatusColor color, const QString& title,
                               const QString& details) {
  isAgentReady = ready;
  statusColor = color;
  if (statusDot) setDotColor(statusDot, color);
  if (statusTitle) statusTitle->setText(title);
  if (statusDetails) statusDetails->setText(details);
  // The version in a title comes from the agent: an "&" in it is shown, not a shortcut.
  if (statusMenuItem) statusMenuItem->setText(QString(title).replace(u'&', QStringLiteral("&&")));
  trayStatusTitle_ = title;
  applyStatusToTray();
}

void AppDelegate::applyStatusToTray() {
  if (!statusItem) return;
  statusItem->setIcon(trayIcon(statusColor));
  statusItem->setToolTip(trayToolTip(trayStatusTitle_));
}

void AppDelegate::reloadPrintersTable() {
  if (printersModel_) printersModel_->setPrinters(printers);
  // The label follows the same list as the model, so a valid answer without printers brings it
  // back over the table.
  if (emptyPrintersLabel) emptyPrintersLabel->setVisible(printers.isEmpty());
}

void AppDelegate::showWindow() {
  if (!window) return;
  window->show();
  // Clears the minimized bit and keeps the others; show() alone would leave a minimized window
  // minimized.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

void AppDelegate::openPortal() {
  platform_->openUrl(constants_.portalURL);
}

// Blocks its caller until the box is closed, but exec() runs an event loop of its own, so timers
// and agent replies are still handled meanwhile. Code after the call must not assume that the
// state is unchanged.
void AppDelegate::showAlert(const QString& title, const QString& message) {
  // `title` becomes the main text of the box, not its window title. A hidden window is not used as
  // the parent, so the box then stands on its own.
  QMessageBox box(QMessageBox::Information, QStringLiteral("Агент OSTRIVEL"), title,
                  QMessageBox::NoButton, window && window->isVisible() ? window.data() : nullptr);
  box.setInformativeText(message);
  showTextsPlain(box);
  box.addButton(QStringLiteral("Понятно"), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace host

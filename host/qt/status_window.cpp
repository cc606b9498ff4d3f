/*
 * Builds the status window once and then acts as a thin two-way layer over it. Data comes in
 * through the show methods, which copy ready-made texts, tints and enabled flags into the widgets;
 * user clicks go out as signals, with no decision made here. The widgets belong to the dialog and
 * are held in guarded pointers, so a call before the build step finds them null and returns. The
 * printers model belongs to the window object instead.
 */
#include "host/qt/status_window.h"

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
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

#include "host/core/texts.h"
#include "host/qt/printers_model.h"
#include "host/qt/status_color.h"

// The status window, the status shown in it and in the tray, and the one alert.
namespace host {
namespace {

// Creates a label without a parent; the layout it is added to passes it to the dialog. With
// `maxLines` 0 the height is free. Otherwise it is capped: two lines at a spacing of 16 give 2 *
// 16 + 2 = 34 pixels, and text beyond that is cut off, not shortened with dots.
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
  // A palette role, not a fixed grey, so the label follows light and dark themes.
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  if (maxLines > 0) label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
  return label;
}

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// Colours the dot through its style sheet: `name()` gives the "#rrggbb" form, so green becomes
// "color: #34c759;".
void setDotColor(QLabel* dot, core::Tint color) {
  dot->setStyleSheet(QStringLiteral("color: %1;").arg(statusColorValue(color).name()));
}

// Prefers the icon theme's picture; the drawn printer glyph in green stands in when the theme has
// none.
QIcon applicationIcon() {
  return QIcon::fromTheme(QStringLiteral("agent-host"), trayIcon(core::Tint::green));
}

}  // namespace

// Only stores the texts and the wording. No widget exists until `build`, which reads all three.
StatusWindow::StatusWindow(QString appVersion, QString platformName, core::Wording wording,
                           QObject* parent)
    : QObject(parent),
      appVersion_(std::move(appVersion)),
      platformName_(std::move(platformName)),
      wording_(wording) {}

// The dialog has no parent widget, so nothing else deletes it. It goes here, before the base class
// deletes the children of this object, so the table is gone before its model. If `build` never
// ran, the pointer is null and the delete does nothing.
StatusWindow::~StatusWindow() {
  delete dialog_;
}

void StatusWindow::build(QAction* quitAction) {
  // A second call changes nothing, and its `quitAction` is not added either.
  if (dialog_) return;
  auto* dialog = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::WindowMinimizeButtonHint);
  dialog->setObjectName(QStringLiteral("statusWindow"));
  dialog->setWindowTitle(text(core::texts::windowTitle(appVersion_.toStdString())));
  dialog->setWindowIcon(applicationIcon());
  dialog->setFixedSize(620, 780);
  // Closing it only hides it; it goes with this object.
  dialog_ = dialog;

  // Installed on the dialog, this layout makes the dialog the parent of every widget added to it
  // or to a layout nested in it. That is why the widgets below are created without a parent and
  // never deleted one by one.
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
  headerTexts->addWidget(makeLabel(text(core::texts::kProductName), 24, QFont::Bold, false));
  headerTexts->addWidget(makeLabel(text(core::texts::kTagline), 13, QFont::Normal, true));
  header->addWidget(icon, 0, Qt::AlignVCenter);
  header->addLayout(headerTexts, 1);
  stack->addLayout(header);

  // 2. Status card.
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("statusCard"));
  card->setFixedHeight(94);
  // The style is limited to the card by its object name. A rule without a selector would also
  // reach the labels inside and draw a border round each.
  card->setStyleSheet(
      QStringLiteral("#statusCard { border: 1px solid palette(mid); border-radius: 12px;"
                     " background: palette(base); }"));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(18, 0, 18, 0);
  cardLayout->setSpacing(7);
  // This stretch and the equal one after the details keep the two lines centred in the card's
  // fixed height, whether the details take one line or two.
  cardLayout->addStretch(1);
  auto* statusLine = new QHBoxLayout;
  statusLine->setSpacing(8);
  statusDot_ = makeLabel(QStringLiteral("●"), 17, QFont::Normal, false);
  statusDot_->setWordWrap(false);
  // The first texts come from the core's view of a default state, while the dot's colour is set
  // here by hand. Both stay until the first `showStatus`.
  const core::StatusView checking = core::texts::agentStatus({}, wording_);
  setDotColor(statusDot_, core::Tint::orange);
  statusTitle_ = makeLabel(text(checking.title), 16, QFont::DemiBold, false);
  statusLine->addWidget(statusDot_);
  statusLine->addWidget(statusTitle_, 1);
  cardLayout->addLayout(statusLine);
  statusDetails_ = makeLabel(text(checking.details), 12, QFont::Normal, true, 2);
  cardLayout->addWidget(statusDetails_);
  cardLayout->addStretch(1);
  stack->addWidget(card);

  // 3. Signing row.
  auto* signingRow = new QHBoxLayout;
  signingRow->setSpacing(12);
  signingDetails_ = makeLabel(text(core::texts::kSigningInitialLine), 13, QFont::Normal, true, 3);
  signingDetails_->setMinimumHeight(70);
  signingButton_ = new QPushButton(
      text(core::texts::signingButton(core::texts::SigningButton::openPortal).title));
  // Stays disabled until `showSigningButton` brings a view that enables it.
  signingButton_->setEnabled(false);
  connect(signingButton_, &QPushButton::clicked, this, &StatusWindow::signingRequested);
  signingRow->addWidget(signingDetails_, 1, Qt::AlignVCenter);
  signingRow->addWidget(signingButton_, 0, Qt::AlignVCenter);
  stack->addLayout(signingRow);

  // 4. Printers heading.
  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  heading->addWidget(
      makeLabel(text(core::texts::printersHeading(wording_)), 15, QFont::DemiBold, false));
  heading->addStretch(1);
  refreshButton_ = new QPushButton(text(core::texts::kRefreshButton));
  connect(refreshButton_, &QPushButton::clicked, this, &StatusWindow::refreshRequested);
  heading->addWidget(refreshButton_);
  stack->addLayout(heading);

  // 5. Printers area: the table with the empty-list label over it.
  auto* area = new QWidget;
  area->setFixedHeight(178);
  auto* areaLayout = new QGridLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  // A view does not own its model, so the model gets this object as its parent.
  printersModel_ = new PrintersModel(this);
  printersTable_ = new QTableView;
  printersTable_->setModel(printersModel_);
  printersTable_->horizontalHeader()->hide();
  printersTable_->verticalHeader()->hide();
  printersTable_->horizontalHeader()->setStretchLastSection(true);
  printersTable_->verticalHeader()->setDefaultSectionSize(38);
  printersTable_->setShowGrid(false);
  printersTable_->setAlternatingRowColors(false);
  // The table is for reading only: no selection, no editing and no keyboard focus, so Tab passes
  // over it.
  printersTable_->setSelectionMode(QAbstractItemView::NoSelection);
  printersTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  printersTable_->setFocusPolicy(Qt::NoFocus);
  printersTable_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  printersTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont rowFont = printersTable_->font();
  rowFont.setPointSize(13);
  rowFont.setWeight(QFont::Medium);
  printersTable_->setFont(rowFont);
  printersTable_->setStyleSheet(
      QStringLiteral("QTableView::item { padding-left: 12px; padding-right: 12px; }"));
  emptyPrintersLabel_ = makeLabel(text(core::texts::kNoPrinters), 13, QFont::Normal, true);
  emptyPrintersLabel_->setAlignment(Qt::AlignCenter);
  areaLayout->addWidget(printersTable_, 0, 0);
  // Sharing the table's grid cell and added after it, the label is stacked on top. `showPrinters`
  // must hide it once there are rows, or it would cover them.
  areaLayout->addWidget(emptyPrintersLabel_, 0, 0, Qt::AlignCenter);
  stack->addWidget(area);

  // 6. Login item.
  loginItemButton_ = new QCheckBox(text(core::texts::loginItemTitle(wording_)));
  // `clicked` comes from the user's action only, unlike `toggled`, which `setChecked` also emits.
  // With `toggled`, each change made by `showLoginItem` would come back as a request.
  connect(loginItemButton_, &QCheckBox::clicked, this, &StatusWindow::loginItemToggled);
  stack->addWidget(loginItemButton_, 0, Qt::AlignLeft);

  // 7. Update row.
  auto* updateRow = new QHBoxLayout;
  updateRow->setSpacing(12);
  updateLabel_ = makeLabel(text(core::texts::kUpdateInitialText), 12, QFont::Medium, true, 2);
  updateButton_ = new QPushButton(text(core::texts::kUpdateInitialButton));
  connect(updateButton_, &QPushButton::clicked, this, &StatusWindow::updateRequested);
  updateRow->addWidget(updateLabel_, 1, Qt::AlignVCenter);
  updateRow->addStretch(0);
  updateRow->addWidget(updateButton_, 0, Qt::AlignVCenter);
  stack->addLayout(updateRow);

  // 8. Shortcut buttons; Return opens the portal.
  auto* shortcuts = new QHBoxLayout;
  shortcuts->setSpacing(10);
  auto* portalButton = new QPushButton(text(core::texts::kPortalButton));
  portalButton->setObjectName(QStringLiteral("portalButton"));
  portalButton->setDefault(true);
  connect(portalButton, &QPushButton::clicked, this, &StatusWindow::portalRequested);
  auto* logButton = new QPushButton(text(core::texts::kLogButton));
  logButton->setObjectName(QStringLiteral("logButton"));
  logButton->setAutoDefault(false);
  connect(logButton, &QPushButton::clicked, this, &StatusWindow::logRequested);
  shortcuts->addWidget(portalButton);
  shortcuts->addWidget(logButton);
  shortcuts->addStretch(1);
  stack->addLayout(shortcuts);
  // Push buttons in a dialog are auto-default: one that has the focus takes over Return. Switching
  // this off, as for the log button above, keeps Return on the portal button.
  for (QPushButton* button : {signingButton_.data(), refreshButton_.data(), updateButton_.data()}) {
    button->setAutoDefault(false);
  }

  // 9. Footer.
  auto* footer = makeLabel(
      text(core::texts::footer(appVersion_.toStdString(), platformName_.toStdString(), wording_)),
      11, QFont::Normal, true);
  footer->setObjectName(QStringLiteral("footer"));
  stack->addWidget(footer);
  stack->addStretch(1);

  // Tests and accessibility tools find the widgets by these names.
  const std::pair<QWidget*, const char*> named[] = {{statusDot_, "statusDot"},
                                                    {statusTitle_, "statusTitle"},
                                                    {statusDetails_, "statusDetails"},
                                                    {signingDetails_, "signingDetails"},
                                                    {signingButton_, "signingButton"},
                                                    {printersTable_, "printersTable"},
                                                    {emptyPrintersLabel_, "emptyPrintersLabel"},
                                                    {loginItemButton_, "loginItemButton"},
                                                    {refreshButton_, "refreshButton"},
                                                    {updateLabel_, "updateLabel"},
                                                    {updateButton_, "updateButton"}};
  for (const auto& [widget, name] : named) widget->setObjectName(QLatin1String(name));

  // Adding the action to the dialog makes its shortcut work while this window is active. The
  // action still belongs to its creator, and null is accepted.
  if (quitAction) dialog->addAction(quitAction);
  // Centres the window in the area that panels leave free. With 1920 x 1040 available at the
  // origin, the centres are (959, 519) and (309, 389), so the window goes to (650, 130). Without a
  // screen the position is left to the window system.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  }
}

void StatusWindow::showStatus(const core::StatusView& status) {
  if (!dialog_) return;
  setDotColor(statusDot_, status.tint);
  statusTitle_->setText(text(status.title));
  statusDetails_->setText(text(status.details));
}

// The text is set even when there are rows; the label is then hidden, and its visibility follows
// the row count alone.
void StatusWindow::showPrinters(const QStringList& rows, const QString& emptyText) {
  if (!dialog_) return;
  emptyPrintersLabel_->setText(emptyText);
  printersModel_->setRows(rows);
  emptyPrintersLabel_->setVisible(rows.isEmpty());
}

// Changes the text but not the visibility, so the note is seen only while the list is empty. The
// next `showPrinters` replaces it.
void StatusWindow::showPrintersNote(const QString& note) {
  if (emptyPrintersLabel_) emptyPrintersLabel_->setText(note);
}

void StatusWindow::showSigningLine(const QString& line) {
  if (signingDetails_) signingDetails_->setText(line);
}

void StatusWindow::showSigningButton(const core::ButtonView& button) {
  if (!signingButton_) return;
  signingButton_->setText(text(button.title));
  signingButton_->setEnabled(button.enabled);
}

void StatusWindow::setRefreshing(bool refreshing) {
  if (refreshButton_) refreshButton_->setEnabled(!refreshing);
}

void StatusWindow::showUpdateRow(const core::UpdateRowView& row) {
  if (!dialog_) return;
  // Relaying out the row for every piece of a download would cost more than the piece.
  const QString label = text(row.text);
  if (updateLabel_->text() != label) updateLabel_->setText(label);
  using Tint = core::UpdateRowView::Tint;
  // Yields the tint's name, used to notice a change, and its colour. The secondary tint has no
  // colour, which leads to an empty style sheet below.
  const auto [name, color] = [&row]() -> std::pair<const char*, std::optional<core::Tint>> {
    switch (row.tint) {
      case Tint::orange:
        return {"orange", core::Tint::orange};
      case Tint::green:
        return {"green", core::Tint::green};
      case Tint::red:
        return {"red", core::Tint::red};
      case Tint::secondary:
        break;
    }
    return {"secondary", std::nullopt};
  }();
  const QString tint = QString::fromLatin1(name);
  // The property remembers the tint last applied. Before the first call it is unset and reads as
  // an empty string, which matches no name, so the first row always sets the style. Two orange
  // rows in succession set it once.
  if (updateLabel_->property("tint").toString() != tint) {
    updateLabel_->setProperty("tint", tint);
    // Without a colour of its own the label keeps the window's secondary text role.
    updateLabel_->setStyleSheet(
        color ? QStringLiteral("color: %1;").arg(statusColorValue(*color).name()) : QString());
  }
  updateButton_->setText(text(row.button.title));
  updateButton_->setEnabled(row.button.enabled);
}

// Brings the check box to the state the core reports. A click flips the box before the request is
// handled, so this call is also what turns it back if the change did not take effect.
void StatusWindow::showLoginItem(const core::LoginItemView& item) {
  if (!loginItemButton_) return;
  if (!item.supported) {
    loginItemButton_->setChecked(false);
    loginItemButton_->setEnabled(false);
    loginItemButton_->setToolTip(text(item.toolTip));
    return;
  }
  loginItemButton_->setEnabled(true);
  loginItemButton_->setChecked(item.enabled);
}

void StatusWindow::showWindow() {
  if (!dialog_) return;
  dialog_->show();
  // A minimized window still counts as visible, so `show` alone would not bring it back. Only the
  // minimized bit is cleared; other state bits stay as they were.
  dialog_->setWindowState(dialog_->windowState() & ~Qt::WindowMinimized);
  dialog_->raise();
  dialog_->activateWindow();
}

// A hidden window gives nullptr, so a dialog opened then stands on its own instead of hanging on a
// window the user cannot see.
QWidget* StatusWindow::dialogParent() const {
  return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

}  // namespace host

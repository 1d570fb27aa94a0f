/*
 * Implements a top-level window on a QMainWindow whose central widget is the content area, and the
 * lists that keep windows alive. Build names the window, runs the construction hooks, sizes it and
 * shows it if its settings say so; KeepWindow then stores it. Size changes reach the controls
 * through ArrangeControls, which gives each control the current and the designed content size.
 * Menu choices go through RunMenuItem to handlers looked up by item name. Closing travels from the
 * Qt close event to Closed, which queues Forget to drop the window from both lists.
 */
#include "framework/qt/Window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "framework/qt/Application.h"
#include "framework/qt/ErrorReport.h"
#include "framework/qt/MenuWidgets.h"

namespace fw {

namespace {

// A class name maps to the window kept last under it, while open can hold several windows of one
// class.
struct Lists {
  std::map<QString, std::shared_ptr<Window>> byClass;
  std::vector<std::shared_ptr<Window>> open;
};

Lists& WindowLists() {
  static Lists lists;
  return lists;
}

// Takes a window off both lists; it goes once nothing else holds it.
void Forget(const Window* window) {
  Lists& lists = WindowLists();
  std::vector<std::shared_ptr<Window>> gone;  // destroyed after the lists are consistent
  for (auto it = lists.byClass.begin(); it != lists.byClass.end();) {
    // Matched by pointer, not by class name, as the name may by now belong to a newer window.
    if (it->second.get() == window) {
      gone.push_back(std::move(it->second));
      it = lists.byClass.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(lists.open, [&](std::shared_ptr<Window>& w) {
    if (w.get() != window) return false;
    gone.push_back(std::move(w));
    return true;
  });
}

constexpr int kLimit = 32000;

}  // namespace

class Window::Host : public QMainWindow {
 public:
  explicit Host(Window& owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    owner_.Closed();
  }

 private:
  Window& owner_;
};

class Window::ContentArea : public QWidget {
 public:
  ContentArea(Window& owner, QWidget* parent) : QWidget(parent), owner_(owner) {}
  QSize sizeHint() const override { return owner_.designed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    owner_.ArrangeControls();
  }

 private:
  Window& owner_;
};

// Host just stores the reference here, which matters because members declared after host_ are not
// initialised yet.
Window::Window() : host_(std::make_unique<Host>(*this)) {
  content_ = new ContentArea(*this, host_.get());
  host_->setCentralWidget(content_);
  // Makes the host's minimum size follow its layout, so ApplySettings sets a maximum on the host
  // but no minimum.
  host_->layout()->setSizeConstraint(QLayout::SetMinimumSize);
  content_->setMinimumSize(0, 0);
  content_->setMaximumSize(kLimit, kLimit);
}

Window::~Window() {
  live_ = false;
  host_.reset();  // the widgets go first; their controls after them
  controls_.clear();
}

QMainWindow* Window::Widget() const { return host_.get(); }
QWidget* Window::Content() const { return content_; }
QMenuBar* Window::MenuBarWidget() const { return host_->menuBar(); }

// ---- menus

void Window::SetMenuBar(std::shared_ptr<MenuBar> bar) {
  menuBar_ = std::move(bar);
  // Cleared before the old bar goes, as the map holds bare pointers to its actions.
  menuActions_.clear();
  auto* widget = new QMenuBar;
  host_->setMenuBar(widget);  // replaces (and deletes) the previous one
  if (menuBar_) {
    ShowMenus(*menuBar_, *widget, [this](const MenuItem& item) { RunMenuItem(item); }, menuActions_);
  }
  for (QMenu* menu : widget->findChildren<QMenu*>()) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { UpdateMenuEnabling(); });
  }
  UpdateMenuEnabling();
}

MenuItem& Window::MenuItemNamed(const QString& name) const {
  std::shared_ptr<MenuItem> item = menuBar_ ? menuBar_->FindItem(name) : nullptr;
  if (!item) {
    throw std::logic_error(
        ("window " + className_ + " has no menu item " + name).toStdString());
  }
  return *item;
}

void Window::AddMenuHandler(const QString& itemName, std::function<bool()> handler) {
  menuHandlers_[itemName] = std::move(handler);
  UpdateMenuEnabling();
}

bool Window::HasMenuHandler(const QString& itemName) const {
  return menuHandlers_.count(itemName) != 0;
}

QAction* Window::MenuAction(const QString& itemName) const {
  const auto it = menuActions_.find(itemName);
  return it == menuActions_.end() ? nullptr : it->second;
}

void Window::RunMenuItem(const MenuItem& item) {
  if (!live_) return;
  Dispatch([&] {
    // A handler's true result means it handled the command; false leaves it to the framework.
    const auto it = menuHandlers_.find(item.Name());
    if (it != menuHandlers_.end()) {
      // A copy, because the handler may call AddMenuHandler for its own item, which would destroy
      // the function while it runs.
      const std::function<bool()> handler = it->second;
      if (handler()) return;
    }
    if (item.IsQuitItem()) Quit();
  });
}

void Window::UpdateMenuEnabling() {
  if (!menuBar_) return;
  for (const auto& [name, action] : menuActions_) {
    const std::shared_ptr<MenuItem> item = menuBar_->FindItem(name);
    if (!item) continue;
    action->setEnabled(item->AutoEnable() || item->IsQuitItem() || item->Count() > 0 ||
                       HasMenuHandler(name));
  }
}

// ---- settings and size

void Window::ApplySettings(const QByteArray& block) {
  namespace W = WindowSetting;
  // The entries may come in any order, so the related values are gathered first and applied
  // together after the loop. Limits that the block omits keep their present values. The block is
  // decoded whole before the loop starts, so a bad one throws with the window unchanged.
  QSize minimum = content_->minimumSize();
  QSize maximum = content_->maximumSize();
  bool closeBox = true, minimizeBox = true, maximizeBox = true, resizable = true;
  bool hasBack = false, fullScreen = false, menuBarVisible = true;
  Rgb back{255, 255, 255};
  for (const Setting& s : DecodeSettings(block, SettingList::ForWindow())) {
    switch (s.number) {
      case W::Width: designed_.setWidth(IntegerOf(s)); break;
      case W::Height: designed_.setHeight(IntegerOf(s)); break;
      case W::MinWidth: minimum.setWidth(IntegerOf(s)); break;
      case W::MinHeight: minimum.setHeight(IntegerOf(s)); break;
      case W::MaxWidth: maximum.setWidth(IntegerOf(s)); break;
      case W::MaxHeight: maximum.setHeight(IntegerOf(s)); break;
      case W::HasBackColor: hasBack = FlagOf(s); break;
      case W::BackColor: back = ColourOf(s); break;
      case W::Title: host_->setWindowTitle(TextOf(s)); break;
      case W::Visible: visible_ = FlagOf(s); break;
      case W::FullScreen: fullScreen = FlagOf(s); break;
      case W::MenuBarVisible: menuBarVisible = FlagOf(s); break;
      case W::CloseBox: closeBox = FlagOf(s); break;
      case W::Resizeable: resizable = FlagOf(s); break;
      case W::MaximizeBox: maximizeBox = FlagOf(s); break;
      case W::MinimizeBox: minimizeBox = FlagOf(s); break;
      case W::BalloonHelp: content_->setToolTip(TextOf(s)); break;
      default:
        // Placement (the window manager places the window), frame (a document window),
        // composite, live resize (Qt always resizes live), the Mac window procedure: no effect.
        break;
    }
  }
  minimum = minimum.boundedTo(QSize(kLimit, kLimit)).expandedTo(QSize(0, 0));
  // The minimum wins over a smaller maximum: limits of 300 and 200 give 300 for both. A maximum of
  // 40000 is cut to 32000.
  maximum = maximum.boundedTo(QSize(kLimit, kLimit)).expandedTo(minimum);
  if (!resizable) minimum = maximum = designed_;
  content_->setMinimumSize(minimum);
  content_->setMaximumSize(maximum);
  host_->setMaximumSize(maximum.width(), maximum.height() + MenuBarHeight(maximum.width()));

  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint;
  if (closeBox) flags |= Qt::WindowCloseButtonHint;
  if (minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (maximizeBox && resizable) flags |= Qt::WindowMaximizeButtonHint;
  // Qt hides a window when its flags change, so apply settings in a construction hook, before
  // Build shows the window.
  host_->setWindowFlags(flags);
  if (fullScreen) host_->setWindowState(host_->windowState() | Qt::WindowFullScreen);
  host_->menuBar()->setVisible(menuBarVisible);
  if (hasBack) {
    QPalette p = content_->palette();
    p.setColor(QPalette::Window, QColor(back.red, back.green, back.blue));
    content_->setPalette(p);
    content_->setAutoFillBackground(true);
  }
  ResizeContent(designed_);
}

QString Window::Title() const { return host_->windowTitle(); }

QSize Window::ContentSize() const { return content_->size(); }

// Returns 0 for a bar that takes no room inside the host, such as a native one. A negative
// heightForWidth means Qt has no width-dependent height, and the size hint serves instead.
int Window::MenuBarHeight(int width) const {
  QMenuBar* bar = host_->menuBar();
  if (bar->isHidden() || bar->isWindow() || bar->isNativeMenuBar()) return 0;
  const int height = bar->heightForWidth(std::max(width, bar->minimumWidth()));
  return height < 0 ? bar->sizeHint().height() : height;
}

// Takes a content size: 400 by 300 with a menu bar 25 high makes the host 400 by 325. The result
// stays within the limits because ApplySettings keeps the maximum at or above the minimum.
void Window::ResizeContent(QSize size) {
  size = size.expandedTo(content_->minimumSize()).boundedTo(content_->maximumSize());
  const int menuHeight = MenuBarHeight(size.width());
  // Makes the layout work out the current minimum size first, or a stale one could block the
  // resize.
  host_->layout()->invalidate();
  host_->layout()->activate();
  host_->resize(size.width(), size.height() + menuHeight);
  // Qt holds back layout work for a hidden window, so the content is sized directly; otherwise
  // ArrangeControls would use the old size.
  if (!host_->isVisible()) content_->resize(size);
  ArrangeControls();
}

void Window::ArrangeControls() {
  const QSize now = content_->size();
  for (const auto& c : controls_) c->Arrange(now, designed_);
}

// ---- controls

std::unique_ptr<Control> Window::NewControl(const QString& kind) {
  std::unique_ptr<Control> c = ControlKinds::Make(kind, *this);
  // Qt leaves a child widget hidden if it is added to a window already shown, unless it is shown
  // explicitly.
  c->Widget()->setVisible(true);
  return c;
}

// The checks come before the first change, so a refused control leaves the window as it was; the
// control itself is destroyed with the argument.
Control& Window::AddControl(std::unique_ptr<Control> control, const QString& name) {
  if (!control) throw std::logic_error("adding no control");
  if (&control->Owner() != this) throw std::logic_error("a control of another window");
  if (name.isEmpty()) throw std::logic_error("a control needs a name");
  for (const auto& c : controls_) {
    if (c->Name() == name) {
      throw std::logic_error(("window " + className_ + " has a control " + name + " already")
                                 .toStdString());
    }
  }
  control->name_ = name;
  control->Widget()->setObjectName(name);
  controls_.push_back(std::move(control));
  return *controls_.back();
}

Control& Window::FindControl(const QString& name) const {
  for (const auto& c : controls_) {
    if (c->Name() == name) return *c;
  }
  throw std::logic_error(("window " + className_ + " has no control " + name).toStdString());
}

std::vector<Control*> Window::Controls() const {
  std::vector<Control*> out;
  for (const auto& c : controls_) out.push_back(c.get());
  return out;
}

// ---- life

void Window::Build(const QString& className) {
  className_ = className;
  host_->setObjectName(className);
  // The hooks are virtual and run here because calls from the constructor would not reach the
  // derived class.
  Layout();
  CreateControls();
  AddMenuHandlers(*this);
  ResizeContent(designed_);
  if (visible_) host_->show();
  // Once more, because MenuBarHeight may give another answer now that the window is shown.
  ResizeContent(designed_);
}

void Window::Close() { host_->close(); }

void Window::Closed() {
  // Later, from the event loop: the window may be inside one of its own events now.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [this] { Forget(this); }, Qt::QueuedConnection);
}

std::shared_ptr<Window> FindWindow(const QString& className) {
  const Lists& lists = WindowLists();
  const auto it = lists.byClass.find(className);
  return it == lists.byClass.end() ? nullptr : it->second;
}

void KeepWindow(const std::shared_ptr<Window>& window) {
  Lists& lists = WindowLists();
  lists.byClass[window->ClassName()] = window;
  lists.open.push_back(window);
}

const std::vector<std::shared_ptr<Window>>& OpenWindows() { return WindowLists().open; }

int WindowsByClassCount() { return static_cast<int>(WindowLists().byClass.size()); }

void ReleaseWindowsByClass() {
  // Moved out so that window destructors run when the list is already empty. Windows still on the
  // open list survive this step.
  auto gone = std::move(WindowLists().byClass);
  WindowLists().byClass.clear();
}

void ReleaseOpenWindows() {
  auto gone = std::move(WindowLists().open);
  WindowLists().open.clear();
}

}  // namespace fw

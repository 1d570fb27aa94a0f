#pragma once
// A top-level window with a content area of its designed size (the menu bar, where the platform
// draws it inside the window, stands above it), controls added and found by name, events
// linked to operations bound to the window, and menu handlers linked by item name.
//
// The framework keeps each window in two lists: the windows made by class name, and the open
// windows. Closing a window takes it off both; it is destroyed once nothing else holds it.
#include <QSize>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "framework/qt/Controls.h"
#include "framework/qt/Menu.h"

class QAction;
class QMainWindow;
class QMenuBar;
class QWidget;

namespace fw {

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Construction hooks, run once each by Build in this order.
  virtual void Layout() {}
  virtual void CreateControls() {}
  virtual void AddMenuHandlers(Window& target) { (void)target; }

  const QString& ClassName() const { return className_; }
  QMainWindow* Widget() const;
  QWidget* Content() const;  // the content area: the controls' parent

  // Menus: shows the bar in this window's Qt menu bar (built afresh from the bar's items).
  void SetMenuBar(std::shared_ptr<MenuBar> bar);
  const std::shared_ptr<MenuBar>& Menus() const { return menuBar_; }
  // The item of that name in this window's menu bar; throws std::logic_error when there is none.
  MenuItem& MenuItemNamed(const QString& name) const;
  // Links a handler to the menu item of that name (it need not exist yet).
  void AddMenuHandler(const QString& itemName, std::function<bool()> handler);
  bool HasMenuHandler(const QString& itemName) const;
  // The Qt action that shows the item of that name, or null.
  QAction* MenuAction(const QString& itemName) const;
  QMenuBar* MenuBarWidget() const;

  // Applies a block of window settings. Throws on a block that does not decode.
  void ApplySettings(const QByteArray& block);
  QString Title() const;
  QSize DesignedSize() const { return designed_; }
  QSize ContentSize() const;
  // Resizes the window so that its content area is that size, within the window's limits.
  void ResizeContent(QSize size);
  bool VisibleSetting() const { return visible_; }

  // Controls.
  // A new control of the kind, owned by this window, with its common initialisation done.
  std::unique_ptr<Control> NewControl(const QString& kind);
  // Adds a control under a name; throws std::logic_error for a name already taken or a control
  // of another window.
  Control& AddControl(std::unique_ptr<Control> control, const QString& name);
  // The control of that name; throws std::logic_error when there is none.
  Control& FindControl(const QString& name) const;
  // The control of that name as its kind; throws std::logic_error when missing or of another kind.
  template <class T>
  T& Find(const QString& name) const {
    Control& c = FindControl(name);
    if (T* t = dynamic_cast<T*>(&c)) return *t;
    throw std::logic_error(("control " + name + " of window " + className_ + " is a " + c.Kind() +
                            ", not of the kind asked for").toStdString());
  }
  std::vector<Control*> Controls() const;

  // Links an event of a control, by the event's name, to an operation of this window.
  template <class W>
  void LinkEvent(const QString& controlName, const QString& event, void (W::*handler)(Control&)) {
    W* self = dynamic_cast<W*>(this);
    if (self == nullptr) throw std::logic_error("an event handler of another window class");
    FindControl(controlName).LinkEvent(event, [self, handler](Control& sender) {
      (self->*handler)(sender);
    });
  }

  // Asks the window to close, as its close button does.
  void Close();
  // Whether events are still delivered (false once the window is being destroyed).
  bool Live() const { return live_; }

  // Runs the construction hooks and finishes the window; shows it when its settings say so.
  // Called by MakeWindow.
  void Build(const QString& className);

 private:
  class Host;
  class ContentArea;
  friend class Host;
  friend class ContentArea;
  void ArrangeControls();
  int MenuBarHeight(int width) const;  // the height the menu bar takes at that width
  void RunMenuItem(const MenuItem& item);
  void UpdateMenuEnabling();
  void Closed();

  QString className_;
  std::shared_ptr<MenuBar> menuBar_;
  std::map<QString, std::function<bool()>> menuHandlers_;
  std::map<QString, QAction*> menuActions_;
  std::vector<std::unique_ptr<Control>> controls_;  // destroyed after the widgets
  std::unique_ptr<Host> host_;
  ContentArea* content_ = nullptr;
  QSize designed_{100, 100};
  bool visible_ = true;
  bool live_ = true;
};

// The window kept for that class name, or null.
std::shared_ptr<Window> FindWindow(const QString& className);
// Puts a built window into both window lists.
void KeepWindow(const std::shared_ptr<Window>& window);
// Makes a window of class W, runs its construction hooks and keeps it in both window lists.
// An error while it is built passes on and no window is kept.
template <class W>
std::shared_ptr<W> MakeWindow(const QString& className) {
  auto window = std::make_shared<W>();
  window->Build(className);
  KeepWindow(window);
  return window;
}
// The list of open windows, in the order they were made.
const std::vector<std::shared_ptr<Window>>& OpenWindows();
int WindowsByClassCount();
// Shutdown steps.
void ReleaseWindowsByClass();
void ReleaseOpenWindows();

}  // namespace fw

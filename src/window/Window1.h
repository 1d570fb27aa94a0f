#pragma once
// The main window: the tag list, the entry chooser, the location and size labels, the
// "Internalized?" radio button and the "Inject dds" button; the open map and the chosen entry.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/FileRef.h"
#include "framework/qt/Controls.h"
#include "framework/qt/Menu.h"
#include "framework/qt/Window.h"
#include "map/BitmapOps.h"
#include "map/HaloPcMap.h"
#include "map/Reflexive.h"

class Window1 : public fw::Window {
 public:
  // Lets go of the open map, then of the entry list.
  ~Window1() override;

  // Construction hooks.
  void Layout() override;
  void CreateControls() override;
  virtual void CreateControls0();

  // Control events; each takes the control that raised it.
  virtual void LbTags_Change(fw::Control& sender);
  virtual void RbIntern_Action(fw::Control& sender);
  virtual void CbRef_Change(fw::Control& sender);
  virtual void BtnInject_Action(fw::Control& sender);

  // The menu items, found by name in the window's menu bar.
  virtual fw::MenuItem& EditMenu();
  virtual fw::MenuItem& EditSelectAll();
  virtual fw::MenuItem& UntitledMenu0();
  virtual fw::MenuItem& EditClear();
  virtual fw::MenuItem& EditPaste();
  virtual fw::MenuItem& EditCopy();
  virtual fw::MenuItem& EditCut();
  virtual fw::MenuItem& UntitledMenu1();
  virtual fw::MenuItem& EditUndo();
  virtual fw::MenuItem& FileMenu();
  virtual fw::QuitMenuItem& FileQuit();
  virtual fw::MenuItem& UntitledSeparator();
  virtual fw::MenuItem& FileOpenFile();

  void AddMenuHandlers(fw::Window& target) override;
  // "&Open File": a new map, emptied controls, the dialog, then one tag-list row per name.
  virtual bool FileOpenFile_Action();

  // Run once on a newly built window: gives it its entry list.
  virtual void Constructor();

  // Copies the chosen entry's pixel data from bitmaps.map into the map f. Returns the
  // insertion offset, or a refusal after its message.
  virtual BitmapOps::InternalizeResult InternalizeBitmap(const fw::FileRef& f);
  // The chosen entry of the map f as the model and this window read it: what an operation
  // checks the file against before it writes.
  BitmapOps::ChosenEntry Chosen(const fw::FileRef& f);

  std::shared_ptr<HaloPcMap> LoadedMap;
  std::shared_ptr<Reflexive> CurrentReflexive;
  bool Internal = false;
  int32_t Size = 0;
  int32_t Offset = 0;
  int16_t Flags = 0;  // the chosen entry's, as read: the operations check the file against it

  // A tag name (the file's bytes) as the text of a tag-list row, and back; the pair keeps
  // every byte, so a row's text leads back to its tag.
  static QString RowText(const std::string& name);
  static std::string TagName(const QString& rowText);

  // The design: the window's settings block and each control's, in creation order.
  struct ControlDesign {
    QString name;
    QString kind;
    QByteArray settings;
    QString event;                                 // empty: no event linked
    void (Window1::*handler)(fw::Control&) = nullptr;
  };
  static QByteArray WindowDesign();
  static const std::vector<ControlDesign>& ControlDesigns();
};

// The main window: made, built and kept by the framework on the first call; the same window on
// every later call while it exists.
std::shared_ptr<Window1> Window1Instance();

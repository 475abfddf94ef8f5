// Small helpers the main window's units share to make their controls.
#pragma once
#include "ui/controls.h"
#include "ui/widgets.h"

namespace qv::forms {

// A named control of the given kind at its place on `parent`.
template <class T>
T* Make(ui::Component* owner, ui::Control* parent, const char* name, int left, int top, int width, int height)
{
  T* c = new T(owner);
  c->Name = name;
  c->SetBounds(left, top, width, height);
  c->SetParent(parent);
  return c;
}

// A picture that takes the size of its image.
inline ui::Image* MakePicture(ui::Component* owner, ui::Control* parent, const char* name, int left, int top,
                              const ui::TPicture& picture, bool visible = true)
{
  ui::Image* img = Make<ui::Image>(owner, parent, name, left, top, picture.Width, picture.Height);
  img->SetVisible(visible);
  img->SetPicture(picture);
  img->SetAutoSize(true);
  return img;
}

}  // namespace qv::forms

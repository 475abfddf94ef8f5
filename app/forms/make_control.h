// Making a control the way every window of the program does: owned, named,
// placed and parented in one call.
#pragma once
#include "ui/controls.h"

namespace qv::forms {

template <class T>
T* Make(ui::Component* owner, ui::Control* parent, const char* name, int left, int top, int width, int height)
{
  T* c = new T(owner);
  c->Name = name;
  c->SetBounds(left, top, width, height);
  c->SetParent(parent);
  return c;
}

}  // namespace qv::forms

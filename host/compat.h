// The one place that knows which GTK and WebKitGTK versions the window layer needs, and the
// GObject ownership helpers every host file uses.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

// Script messages that answer with a promise (the drop reply) need WebKitGTK 2.40.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer (webkit2gtk-4.1) is required"
#endif
#if !GTK_CHECK_VERSION(3, 24, 0)
#error "GTK 3.24 or newer is required"
#endif

namespace sorvinta::host {

// Owns one reference to a GObject. adopt() takes a reference the caller already owns (a
// constructor's result); ref() adds one. Floating references are sunk on adoption.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) {
    GRef r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  static GRef ref(T* p) {
    GRef r;
    r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
    return r;
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a g_malloc'ed string (g_free on destruction).
class GText {
 public:
  explicit GText(char* p) : p_(p) {}
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  ~GText() { g_free(p_); }
  const char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  char* p_;
};

// Owns a NULL-terminated string vector (g_strfreev).
class GTextList {
 public:
  explicit GTextList(char** p) : p_(p) {}
  GTextList(const GTextList&) = delete;
  GTextList& operator=(const GTextList&) = delete;
  ~GTextList() { g_strfreev(p_); }
  char** get() const { return p_; }

 private:
  char** p_;
};

// GTK 3.12 and later draw no icon for a message box's type, while the editor's boxes are told
// apart by theirs (error or warning). The image property still works but is deprecated; this is
// the one place that uses it. Remove when the boxes move off GtkMessageDialog (GTK 4).
namespace workaround {
inline void showTypeIcon(GtkMessageDialog* box, const char* iconName) {
  GtkWidget* image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(box, image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}
}  // namespace workaround

}  // namespace sorvinta::host

/* A second program to drag files from: one window whose whole area is a drag source offering
 * the given paths as a text/uri-list. Usage: drag_source PATH... */
#include <gtk/gtk.h>

static char** uris;

static void get_data(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time,
                     gpointer u) {
  (void)w, (void)c, (void)info, (void)time, (void)u;
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(char*, argc);
  for (int i = 1; i < argc; i++) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(get_data), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  g_strfreev(uris);
  return 0;
}

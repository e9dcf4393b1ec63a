#include "app/jabcheck/uri.h"

#include <cstring>

namespace {

// Appends the names of the folders and the file in name to the place, a name at a time: "." and
// empty ones say nothing, and ".." takes back the one before it (never the root, nor a host's
// two names). Names that would not fit are dropped; no name of a system is that long.
void append_names(const char* name, Place* place) {
  const std::size_t kept = place->root == NameRoot::host ? 2 : 0;
  std::size_t names = place->length > 0 ? 1 : 0;
  for (std::size_t i = 0; i < place->length; ++i) names += place->path[i] == '/' ? 1 : 0;
  for (const char* p = name; *p != 0;) {
    const char* end = p;
    while (*end != 0 && !is_separator(*end)) ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      if (names > kept) {
        while (place->length > 0 && place->path[place->length - 1] != '/') --place->length;
        if (place->length > 0) --place->length;
        --names;
      }
    } else if (n > 0 && !(n == 1 && p[0] == '.') && place->length + 1 + n < sizeof place->path) {
      if (place->length > 0) place->path[place->length++] = '/';
      std::memcpy(place->path + place->length, p, n);
      place->length += n;
      ++names;
    }
    p = *end != 0 ? end + 1 : end;
  }
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Appends the n bytes of names joined by '/', each other byte percent-encoded.
void put_encoded(Buffer* b, const char* names, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(names[i]);
    if (c == '/' || unreserved(c)) {
      put(b, names + i, 1);
    } else {
      put(b, "%");
      put_hex_byte(b, c, true);
    }
  }
}

void put_absolute(Buffer* b, const Place& place) {
  // file://host/share/..., file:///C:/..., file:///...
  put(b, place.root == NameRoot::host ? "file://" : "file:///");
  if (place.root == NameRoot::drive) {
    put(b, &place.drive, 1);
    put(b, ":/");
  }
  put_encoded(b, place.path, place.length);
}

}  // namespace

void place_of(const char* name, const Place* folder, Place* place) {
  std::size_t skip = 0;
  const NameRoot root = name_root(name, &skip);
  place->known = true;
  place->length = 0;
  place->drive = 0;
  place->root = root;
  if (root == NameRoot::relative || (root == NameRoot::root && folder != nullptr)) {
    // A relative name is the working folder's; a root alone, on Windows, its drive's root.
    if (folder == nullptr || !folder->known) {
      place->known = false;
      append_names(name + skip, place);
      return;
    }
    place->root = folder->root;
    place->drive = folder->drive;
    if (root == NameRoot::relative) {
      std::memcpy(place->path, folder->path, folder->length);
      place->length = folder->length;
    } else if (folder->root == NameRoot::host) {
      // The share's root: the host's name and the share's.
      std::size_t names = 0;
      while (place->length < folder->length &&
             (folder->path[place->length] != '/' || ++names < 2)) {
        place->path[place->length] = folder->path[place->length];
        ++place->length;
      }
    }
  } else if (root == NameRoot::drive) {
    const char* colon = static_cast<const char*>(std::memchr(name, ':', skip));
    const char letter = colon[-1];
    place->drive = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  }
  append_names(name + skip, place);
}

void put_uri(Buffer* b, const Place& place, const Place* folder, bool* relative) {
  *relative = true;
  if (!place.known) {
    // A relative name, with no working folder known: relative all the same, as it can only be.
    put_encoded(b, place.path, place.length);
    return;
  }
  if (folder == nullptr || !folder->known || place.root != folder->root ||
      place.drive != folder->drive) {
    *relative = false;
    put_absolute(b, place);
    return;
  }
  // The names the two have in common, whole, then a ".." for each of the folder's beyond them.
  std::size_t common = 0;
  for (std::size_t i = 0;; ++i) {
    const bool place_end = i == place.length || place.path[i] == '/';
    const bool folder_end = i == folder->length || folder->path[i] == '/';
    if (place_end && folder_end) {
      common = i;
      if (i == place.length || i == folder->length) break;
    } else if (place_end || folder_end || place.path[i] != folder->path[i]) {
      break;
    }
  }
  const bool below = common == folder->length;
  if (place.root == NameRoot::host && !below) {
    // Another share is no folder up from this one.
    std::size_t names = 0;
    for (std::size_t i = 0; i < common; ++i) names += place.path[i] == '/' ? 1 : 0;
    if (common == 0 || names < 1) {
      *relative = false;
      put_absolute(b, place);
      return;
    }
  }
  for (std::size_t i = common; i < folder->length; ++i) {
    if (folder->path[i] == '/' || i == common) put(b, "../");
  }
  std::size_t from = common < place.length && place.path[common] == '/' ? common + 1 : common;
  if (from == place.length && common == folder->length) {
    put(b, "./");  // the folder itself
    return;
  }
  put_encoded(b, place.path + from, place.length - from);
}

void put_folder_uri(Buffer* b, const Place& folder) {
  put_absolute(b, folder);
  if (folder.length > 0) put(b, "/");
}

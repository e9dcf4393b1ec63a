#include "app/jabcheck/uri.h"

#include <cstring>

namespace {

// Appends the names of the folders and the file in name to the place, a name at a time: "." and
// empty ones say nothing, and ".." takes back the one before it (never the root, nor a host's
// two names). Names that would not fit are dropped; no name of a system is that long.
void append_names(const char* name, Place* place, bool literal) {
  const std::size_t kept = place->root == NameRoot::host ? 2 : 0;
  std::size_t names = place->length > 0 ? 1 : 0;
  for (std::size_t i = 0; i < place->length; ++i) names += place->path[i] == '/' ? 1 : 0;
  for (const char* p = name; *p != 0;) {
    const char* end = p;
    while (*end != 0 && !is_separator(*end)) ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.' && !literal) {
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
  // The name as given ends where it ends: "p.bin/" is no name of p.bin.
  const std::size_t length = std::strlen(name);
  if (literal && length > 0 && is_separator(name[length - 1]) && place->length > 0 &&
      place->path[place->length - 1] != '/' && place->length + 1 < sizeof place->path) {
    place->path[place->length++] = '/';
  }
}

// A drive's letter as a place holds it: upper-case, as Windows spells it either way.
char drive_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Whether the name at p, before the next '/' or the end (n bytes on), is "." or "..".
bool dot_name(const char* p, std::size_t n) {
  std::size_t k = 0;
  while (k < n && p[k] != '/') ++k;
  return (k == 1 && p[0] == '.') || (k == 2 && p[0] == '.' && p[1] == '.');
}

// Appends the n bytes of names joined by '/', each other byte percent-encoded, and the dots of a
// name "." or "..".
void put_encoded(Buffer* b, const char* names, std::size_t n) {
  bool dots = dot_name(names, n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(names[i]);
    if (c == '/') dots = dot_name(names + i + 1, n - i - 1);
    if (c == '/' || (unreserved(c) && !(dots && c == '.'))) {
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
  std::size_t from = 0;
  if (place.root == NameRoot::host && place.length > 0 && place.path[0] == '.' &&
      (place.length == 1 || place.path[1] == '/')) {
    put(b, ".");  // the machine itself, as a host
    from = 1;
  }
  put_encoded(b, place.path + from, place.length - from);
}

}  // namespace

void place_of(const char* name, const Place* folder, Place* place, bool literal) {
  std::size_t skip = 0;
  NameRoot root = name_root(name, &skip);
  if (root == NameRoot::relative && drive_prefix(name) > 0) {
    // A drive-relative name that the system could not find: in the working folder on its drive,
    // and on another drive, whose working folder is not known, from its root.
    const char letter = drive_letter(name[0]);
    skip = drive_prefix(name);
    if (folder == nullptr || !folder->known || folder->root != NameRoot::drive ||
        folder->drive != letter) {
      root = NameRoot::drive;
    }
  }
  place->known = true;
  place->length = 0;
  place->drive = 0;
  place->root = root;
  if (root == NameRoot::relative || (root == NameRoot::root && folder != nullptr)) {
    // A relative name is the working folder's; a root alone, on Windows, its drive's root.
    if (folder == nullptr || !folder->known) {
      place->known = false;
      append_names(name + skip, place, literal);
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
    place->drive = drive_letter(colon[-1]);
  } else if (root == NameRoot::host && skip == 4) {
    // A device or volume name (\\.\NUL, \\?\Volume{...}\): on the machine itself, "." as
    // its host.
    place->path[place->length++] = '.';
  }
  append_names(name + skip, place, literal);
}

void place_of_file(const char* name, const Place* folder, Place* place, char* found,
                   std::size_t size) {
  if (final_name(name, found, size) > 0) {
    place_of(found, folder, place);
    return;
  }
  // The folders the name passes, from its last: the first that the system finds, with the rest
  // of the name as given.
  std::size_t skip = 0;
  name_root(name, &skip);
  if (skip < drive_prefix(name)) skip = drive_prefix(name);  // "Z:x" is in Z:'s working folder
  for (std::size_t k = std::strlen(name);;) {
    while (k > skip && is_separator(name[k - 1])) --k;
    while (k > skip && !is_separator(name[k - 1])) --k;
    std::size_t n = k;
    while (n > skip && is_separator(name[n - 1])) --n;
    if (n + 1 < size) {
      std::memcpy(found, n > 0 ? name : ".", n > 0 ? n : 1);
      found[n > 0 ? n : 1] = '\0';
      if (final_name(found, found, size) > 0) {
        place_of(found, folder, place);
        if (place->known) {
          append_names(name + k, place, true);
          return;
        }
      }
    }
    if (k <= skip) break;
  }
  place_of(name, folder, place, true);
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

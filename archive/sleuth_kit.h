// The Sleuth Kit, loaded by the reader that meets a disk image, never at
// the start of the programs: with the libraries it brings (some fifty,
// for the network too) it would triple the time INCSCAN takes to start.
// Its functions as reached once loaded; the types are its headers'.
#ifndef TOVARK_ARCHIVE_SLEUTH_KIT_H_
#define TOVARK_ARCHIVE_SLEUTH_KIT_H_

#include <tsk/libtsk.h>

#include <string>

struct SleuthKit {
  decltype(&tsk_error_get) error_get;
  decltype(&tsk_error_reset) error_reset;
  decltype(&tsk_img_open_external) img_open_external;
  decltype(&tsk_img_open_utf8_sing) img_open_utf8_sing;
  decltype(&tsk_img_close) img_close;
  decltype(&tsk_img_read) img_read;
  decltype(&tsk_vs_open) vs_open;
  decltype(&tsk_vs_part_get) vs_part_get;
  decltype(&tsk_vs_close) vs_close;
  decltype(&tsk_fs_open_img) fs_open_img;
  decltype(&tsk_fs_open_vol) fs_open_vol;
  decltype(&tsk_fs_read) fs_read;
  decltype(&tsk_fs_close) fs_close;
  decltype(&tsk_fs_dir_open_meta) fs_dir_open_meta;
  decltype(&tsk_fs_dir_getsize) fs_dir_getsize;
  decltype(&tsk_fs_dir_get) fs_dir_get;
  decltype(&tsk_fs_dir_close) fs_dir_close;
  decltype(&tsk_fs_file_open_meta) fs_file_open_meta;
  decltype(&tsk_fs_file_read) fs_file_read;
  decltype(&tsk_fs_file_attr_get) fs_file_attr_get;
  decltype(&tsk_fs_file_close) fs_file_close;
};

// The library, loaded on the first call and kept; null, with problem
// saying why, where it cannot be, as in a reader that may open no file
// any more.
const SleuthKit* sleuth_kit(std::string& problem);

#endif  // TOVARK_ARCHIVE_SLEUTH_KIT_H_

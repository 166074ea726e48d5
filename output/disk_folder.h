// The folder that receives one disk's files.
#pragma once

// Builds disk_folder from the BAM's disk name and ID, prints the diskname
// line and, unless listing or writing flat, creates the folder (or its
// "__baddir" fallback). false only when neither folder could be made; the
// message has been printed then.
bool make_disk_folder();

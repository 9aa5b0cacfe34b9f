/* Empty stand-in for the host libraries libmx, libmex and libmat: no symbols
 * and no version information. When a module's NEEDED entries resolve to these
 * files inside a host that already carries the array and gateway functions
 * (GNU Octave's liboctinterp), every reference binds to the host's own
 * functions; the unversioned files satisfy the version needs silently. */

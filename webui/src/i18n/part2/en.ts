// English texts of the part-2 pages: the reference set of their keys.
const en = {
};

export default en;

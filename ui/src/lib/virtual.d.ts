declare module "virtual:phosphor-icons" {
  export const size: number;
  const icons: Record<string, string>;
  export default icons;
}
